// For the Windows check alone. Debian configures GnuTLS's header for Linux, where it takes
// struct iovec from <sys/uio.h>, which Windows lacks; configured for Windows, the header declares
// the same two members itself.
#pragma once

#include <stddef.h>

struct iovec {
  void* iov_base;
  size_t iov_len;
};
