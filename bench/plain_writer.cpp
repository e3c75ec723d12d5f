// The ceiling for a listing: writes the lines of FILE over and over to
// standard output until BYTES are written, WRITE_SIZE bytes per write, with no
// work between the writes.
//   plain_writer FILE BYTES WRITE_SIZE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: plain_writer FILE BYTES WRITE_SIZE\n");
    return 2;
  }
  const unsigned long long bytes = std::strtoull(argv[2], nullptr, 10);
  const std::size_t size = std::strtoull(argv[3], nullptr, 10);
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
  for (unsigned long long done = 0; done < bytes;) {
    const std::size_t want = bytes - done < size ? static_cast<std::size_t>(bytes - done) : size;
    const ssize_t n = write(STDOUT_FILENO, block.data(), want);
    if (n <= 0) return 1;
    done += static_cast<unsigned long long>(n);
  }
  return 0;
}
