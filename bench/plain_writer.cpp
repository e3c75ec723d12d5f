// The ceiling for a listing: writes the lines of FILE over and over to
// standard output until BYTES are written, WRITE_SIZE bytes per write, with no
// work between the writes. MODE letters: c copies each write's bytes into its
// buffer before the write (memcpy, the least a program that makes its text
// can do), p resizes a pipe on standard output to the write size first (at
// most 1 MiB), v hands each write's bytes to the pipe as fresh pages
// (vmsplice of a block mapped for it, copied into and unmapped: what a
// writer safe with every reader can do; WRITE_SIZE a multiple of 2 MiB).
//   plain_writer FILE BYTES WRITE_SIZE [MODE]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: plain_writer FILE BYTES WRITE_SIZE [MODE]\n");
    return 2;
  }
  const unsigned long long bytes = std::strtoull(argv[2], nullptr, 10);
  const std::size_t size = std::strtoull(argv[3], nullptr, 10);
  const std::string mode = argc == 5 ? argv[4] : "";
  const int in = open(argv[1], O_RDONLY);
  if (in < 0 || size == 0) return 2;
  std::vector<char> text;
  char buf[65536];
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) text.insert(text.end(), buf, buf + n);
  close(in);
  if (text.empty()) return 2;
  // One write's worth of the text, repeated to the write size.
  std::vector<char> block;
  while (block.size() < size) block.insert(block.end(), text.begin(), text.end());
  block.resize(size);
#ifdef F_SETPIPE_SZ
  if (mode.find('p') != std::string::npos)
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(size < (1 << 20) ? size : 1 << 20));
#endif
  if (mode.find('v') != std::string::npos) {
    // Blocks on a 2 MiB boundary, one huge page each.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (size % kHuge != 0) return 2;
    for (unsigned long long done = 0; done < bytes;) {
      const std::size_t want = bytes - done < size ? static_cast<std::size_t>(bytes - done) : size;
      void* got = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (got == MAP_FAILED) return 1;
      char* raw = static_cast<char*>(got);
      char* p = raw + ((kHuge - reinterpret_cast<std::uintptr_t>(raw) % kHuge) % kHuge);
      (void)madvise(p, size, MADV_HUGEPAGE);
      std::memcpy(p, block.data(), want);
      struct iovec iov = {p, want};
      while (iov.iov_len > 0) {
        const ssize_t n = vmsplice(STDOUT_FILENO, &iov, 1, 0);
        if (n <= 0) return 1;
        iov.iov_base = static_cast<char*>(iov.iov_base) + n;
        iov.iov_len -= static_cast<std::size_t>(n);
      }
      (void)munmap(raw, size + kHuge);
      done += want;
    }
    return 0;
  }
  const bool copy = mode.find('c') != std::string::npos;
  std::vector<char> out(copy ? size : 0);
  const char* from = copy ? out.data() : block.data();
  for (unsigned long long done = 0; done < bytes;) {
    const std::size_t want = bytes - done < size ? static_cast<std::size_t>(bytes - done) : size;
    if (copy) std::memcpy(out.data(), block.data(), want);
    const ssize_t n = write(STDOUT_FILENO, from, want);
    if (n <= 0) return 1;
    done += static_cast<unsigned long long>(n);
  }
  return 0;
}
