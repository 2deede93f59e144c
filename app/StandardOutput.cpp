/*
 * Sends std::cout straight to a descriptor through its own buffer, which keeps the errno of the
 * first failed write so the run can report it. The constructor swaps the buffer in and the
 * destructor puts the previous one back. finish drains the buffer and then closes a duplicate
 * descriptor to catch errors reported only at close. run wraps a mode in all of this and turns a
 * failed write into a nonzero status.
 */
#include "app/StandardOutput.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace noctivar::app {

class StandardOutput::Buffer : public std::streambuf {
public:
  explicit Buffer(int fd) : fd_(fd) { setp(space_, space_ + sizeof space_); }
  int error() const { return error_; }

protected:
  // The full buffer is drained before `c` is stored in the emptied space; returning eof when the
  // drain fails makes the stream go bad.
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

private:
  // Retries on EINTR and after partial writes; a write of zero bytes counts as EIO. The buffer is
  // reset even after a failure, so unwritten bytes are dropped, and once error_ is set later
  // drains write nothing.
  bool drain() {
    const char* p = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    while (left > 0 && error_ == 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    setp(space_, space_ + sizeof space_);
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char space_[4096];
};

StandardOutput::StandardOutput(int fd)
    : fd_(fd), buffer_(std::make_unique<Buffer>(fd)), previous_(std::cout.rdbuf()) {
  // Flushed first so text already buffered reaches the old destination before the swap.
  std::cout.flush();
  std::cout.rdbuf(buffer_.get());
}

StandardOutput::~StandardOutput() {
  std::cout.flush();
  std::cout.rdbuf(previous_);
  std::cout.clear(); // what failed was this buffer's descriptor, not the one that comes back
}

int StandardOutput::finish() {
  std::cout.flush();
  buffer_->pubsync();
  int error = buffer_->error();
  if (error == 0) {
    const int copy = ::dup(fd_);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) error = errno;
  }
  return error;
}

std::optional<int> StandardOutput::run(const std::function<std::optional<int>()>& mode, std::ostream& err) {
  StandardOutput output;
  std::optional<int> status = mode();
  if (!status) return status;
  if (int error = output.finish()) {
    err << "✘ the report could not be written to standard output: " << std::strerror(error) << std::endl;
    // A mode that reported success still fails, with 1; a nonzero status is kept as it is.
    return *status == 0 ? 1 : *status;
  }
  return status;
}

} // namespace noctivar::app
