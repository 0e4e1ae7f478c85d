// Text conversions of the calling thread in UTF-8 for a while: libraries that turn names into
// and out of the "current locale's" character set (libarchive's member names) then keep
// Chinese and other non-Latin names whole, whatever locale the process runs in (a program
// started in the "C" locale has only ASCII).
//
// Threading: affects the calling thread only, for the object's life; objects nest.
#pragma once

namespace ardyx::platform {

#if defined(_WIN32)
// Names on Windows are read as UTF-16, which no locale changes: nothing to do.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {}
  ~Utf8LocaleScope() {}
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;
};
#else
class Utf8LocaleScope {
 public:
  // The C.UTF-8 locale for the character classes and conversions of this thread; where it
  // cannot be had, the thread keeps the locale it has.
  Utf8LocaleScope();
  ~Utf8LocaleScope();
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  void* previous_ = nullptr;  // the thread's locale before, a locale_t
};
#endif

}  // namespace ardyx::platform
