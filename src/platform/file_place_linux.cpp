#include "platform/file_place.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

namespace ardyx::platform {

std::optional<std::uint64_t> file_place(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::uint64_t> place;
  struct stat status {};
  // The map asks for the first extent only: room for one after the header.
  constexpr std::size_t kRoom = sizeof(struct fiemap) + sizeof(struct fiemap_extent);
  alignas(struct fiemap) unsigned char room[kRoom] = {};
  auto* map = reinterpret_cast<struct fiemap*>(room);
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = 0;  // no FIEMAP_FLAG_SYNC: the map must not write out dirty pages
  map->fm_extent_count = 1;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents >= 1) {
    const struct fiemap_extent& first = map->fm_extents[0];
    // Extents without a device position of their own: not yet allocated, inline in the
    // metadata, or at a position the file system does not tell.
    constexpr std::uint32_t kNoPosition = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                          FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED |
                                          FIEMAP_EXTENT_DATA_TAIL;
    if ((first.fe_flags & kNoPosition) == 0) place = first.fe_physical;
  }
  ::close(fd);
  return place;
}

}  // namespace ardyx::platform
