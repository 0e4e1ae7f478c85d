// Telling a container by its first bytes or its name.
#include "engine/container.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ardyx {
namespace {

// Decides whether a file is a container from its first bytes, and falls back on the extension
// where the bytes settle nothing. sniff_container tries fixed signatures in turn and returns at
// the first match; only then does it take the name apart, for raw lzma, ISO images, mail and text
// encodings. is_container_name and is_container_extension look at the extension alone, so their
// answer can differ from the sniffed one. Nothing is kept between calls; the tables are constants.
bool starts_with(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

// The size test must come first: substr throws when the offset lies past the end. For "ustar" at
// 257, at least 262 bytes are needed.
bool has_at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// Gives the last extension with its dot, so "dir/a.tar.GZ" gives ".gz". Cutting the folders off
// first keeps "dir.d/README" from yielding ".d/readme"; a name whose only dot leads, such as
// ".profile", counts as having no extension.
std::string lower_extension(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Sorted, lower case, leading dot.
constexpr std::array<std::string_view, 52> kContainerExtensions = {
    ".7z",  ".apk",  ".ar",   ".b64",  ".bz2", ".cab",   ".chm", ".cpio", ".deb",
    ".doc", ".docm", ".dot",  ".dotm", ".eml", ".gz",    ".hqx", ".iso",  ".jar",
    ".kwj", ".lzma", ".mbox", ".mbx",  ".mht", ".mhtml", ".msg", ".msi",  ".ppsm",
    ".ppt", ".pptm", ".rar",  ".rpm",  ".sz_", ".tar",   ".taz", ".tbz",  ".tbz2",
    ".tgz", ".txz",  ".tzst", ".uu",   ".uue", ".war",   ".xar", ".xla",  ".xlam",
    ".xls", ".xlsb", ".xlsm", ".xltm", ".xz",  ".zip",   ".zst",
};

// Searched linearly, so order does not matter here, unlike in the table above.
constexpr std::array<std::string_view, 7> kMailExtensions = {
    ".eml", ".mbox", ".mbx", ".mht", ".mhtml", ".msg", ".news",
};

bool looks_like_mail(std::string_view head) {
  static constexpr std::array<std::string_view, 10> kHeaders = {
      "From ",         "Received:", "Return-Path:", "MIME-Version:", "Message-ID:",
      "Delivered-To:", "X-Mailer:", "Newsgroups:",  "Path:",         "Content-Type: multipart/",
  };
  // The first non-empty line names a header.
  std::size_t start = 0;
  while (start < head.size() && (head[start] == '\r' || head[start] == '\n')) ++start;
  const std::string_view first = head.substr(start);
  for (std::string_view header : kHeaders) {
    // Keeps first[i] below in range when the head is shorter than the header name.
    if (first.size() < header.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < header.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(first[i])) ==
             std::tolower(static_cast<unsigned char>(header[i]));
    }
    if (same) return true;
  }
  return false;
}

// Whether the first non-empty line is a header field of any name ("Subject: ...", "To: ..."):
// enough for a file that a mail extension already names, such as an attached message.
bool starts_with_header_field(std::string_view head) {
  std::size_t start = 0;
  while (start < head.size() && (head[start] == '\r' || head[start] == '\n')) ++start;
  // Stops at the first byte that cannot be in a field name: "Subject: hi" stops at the colon and
  // passes, "Hello world" stops at the blank and fails.
  std::size_t i = start;
  while (i < head.size() && head[i] > 32 && head[i] < 127 && head[i] != ':') ++i;
  return i > start && i < head.size() && head[i] == ':';
}

}  // namespace

ContainerFormat sniff_container(std::string_view head, std::string_view name) {
  head = head.substr(0, std::min<std::size_t>(head.size(), 512));
  // An empty zip has no local file header and starts with its end record, PK 05 06.
  if (starts_with(head, "PK\x03\x04") || starts_with(head, "PK\x05\x06") ||
      starts_with(head, "PK\x07\x08")) {
    return ContainerFormat::kArchive;
  }
  if (starts_with(head, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    return ContainerFormat::kOle2;
  }
  if (starts_with(head, "MSCF")) return ContainerFormat::kCab;
  if (starts_with(head, "ITSF")) return ContainerFormat::kChm;
  if (starts_with(head, "SZDD\x88\xF0\x27\x33")) return ContainerFormat::kSzdd;
  if (starts_with(head, "KWAJ\x88\xF0\x27\xD1")) return ContainerFormat::kKwaj;
  // The xz entry needs its explicit length because its sixth byte is NUL, where a plain literal
  // would end. Its literal is split so that the "7" is not read as part of the hex escape.
  static constexpr std::array<std::string_view, 10> kArchiveMagic = {
      std::string_view("7z\xBC\xAF\x27\x1C", 6),
      "Rar!\x1A\x07",
      "\x1F\x8B",
      "BZh",
      std::string_view("\xFD"
                       "7zXZ\x00",
                       6),
      std::string_view("\x28\xB5\x2F\xFD", 4),
      "!<arch>\n",
      "xar!",
      "07070",     // cpio, portable and new ASCII forms
      "\x1F\x9D",  // compress (.Z)
  };
  for (std::string_view magic : kArchiveMagic) {
    if (starts_with(head, magic)) return ContainerFormat::kArchive;
  }
  if (has_at(head, 257, "ustar")) return ContainerFormat::kArchive;
  if (starts_with(head, "\xC7\x71") || starts_with(head, "\x71\xC7")) {
    return ContainerFormat::kArchive;  // binary cpio, either byte order
  }
  const std::string ext = lower_extension(name);
  // Formats without a magic in the first bytes: raw lzma and ISO 9660 (its mark is at 32769).
  if (ext == ".lzma" && starts_with(head, std::string_view("\x5D\x00\x00", 3))) {
    return ContainerFormat::kArchive;
  }
  if (ext == ".iso") return ContainerFormat::kArchive;
  const bool mail_extension =
      std::find(kMailExtensions.begin(), kMailExtensions.end(), ext) != kMailExtensions.end();
  // Without an extension only the listed headers count; a "note.txt" starting with "Received:" is
  // not taken for mail.
  if ((ext.empty() || mail_extension) && looks_like_mail(head)) return ContainerFormat::kMail;
  if (mail_extension && starts_with_header_field(head)) return ContainerFormat::kMail;
  // uuencoded and BinHex files carry their mark on a line of their own further in.
  if (ext == ".uu" || ext == ".uue" || ext == ".hqx" || ext == ".b64")
    return ContainerFormat::kMail;
  return ContainerFormat::kNone;
}

bool is_container_name(std::string_view name) {
  return is_container_extension(lower_extension(name));
}

// The binary search compares exactly and relies on the table's order: ".ZIP" is not found, and a
// new extension must go in at its sorted place.
bool is_container_extension(std::string_view lowered) {
  return !lowered.empty() &&
         std::binary_search(kContainerExtensions.begin(), kContainerExtensions.end(), lowered);
}

}  // namespace ardyx
