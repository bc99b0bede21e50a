#include "safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace imageio {
namespace {

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

[[noreturn]] void Refuse(const std::string& reason) {
  throw TFileRefused(reason);
}

}  // namespace

int OpenRegularFile(const std::string& path, std::size_t& size) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer for ever. O_NOCTTY: a terminal never becomes ours by opening it.
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) Refuse("the file does not exist");
    if (error == EACCES) Refuse("permission to read it was denied");
    if (error == ENXIO)  // a socket or a device without a driver
      Refuse("it is not a regular file (a device, pipe or socket)");
    Refuse("it cannot be opened (" + ErrnoText(error) + ")");
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    Refuse("it cannot be examined (" + ErrnoText(error) + ")");
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    if (S_ISDIR(info.st_mode)) Refuse("it is a folder, not a file");
    Refuse("it is not a regular file (a device, pipe or socket)");
  }
  // Reads of a regular file never block; clearing the flag only keeps the
  // descriptor ordinary for whoever reads it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<std::size_t>(info.st_size);
  return fd;
}

std::string ReadRegularFile(const std::string& path, std::size_t maxBytes,
                            const std::string& limitText) {
  std::size_t size = 0;
  const int fd = OpenRegularFile(path, size);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (size > maxBytes) Refuse("the file is larger than " + limitText);
  std::string text(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, text.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Refuse("reading it failed (" + ErrnoText(errno) + ")");
    if (got == 0) break;  // shrank meanwhile: what is there is the file
    done += std::size_t(got);
  }
  text.resize(done);
  return text;
}

}  // namespace imageio
