// The program's standard streams in the page, as emscripten's JavaScript library: the system
// calls that console_io.cpp makes reach these in place of emscripten's own, which would buffer
// output until a newline (and so hold back the prompt) and could not wait for input. The page
// supplies Module.readInput and Module.writeOutput (session.js). Written as emscripten 3.1.6's
// minifier reads it: no destructuring, no classes.
mergeInto(LibraryManager.library, {
  // Standard input waits for the page: the read suspends the program through Asyncify (the
  // build lists this call in ASYNCIFY_IMPORTS), and the page resumes it with the bytes, or with
  // none at the end of input. The page gives the bytes at once when it has them.
  fd_read: function (fd, iov, iovcnt, pnum) {
    if (fd !== 0) {
      return 8; // EBADF: the program reads nothing else
    }
    var buffer = HEAPU32[iov >> 2];
    var size = HEAPU32[(iov + 4) >> 2];
    return Asyncify.handleSleep(function (wakeUp) {
      Module['readInput'](size, function (bytes) {
        HEAPU8.set(bytes, buffer);
        HEAPU32[pnum >> 2] = bytes.length;
        wakeUp(0);
      });
    });
  },
  // Output and errors go to the page as they are written, every byte of every write; none of
  // emscripten's own helpers for them is needed.
  fd_write__deps: [],
  fd_write: function (fd, iov, iovcnt, pnum) {
    if (fd !== 1 && fd !== 2) {
      return 8;
    }
    var written = 0;
    for (var i = 0; i < iovcnt; i++) {
      var start = HEAPU32[(iov + 8 * i) >> 2];
      var length = HEAPU32[(iov + 8 * i + 4) >> 2];
      Module['writeOutput'](fd, HEAPU8.subarray(start, start + length));
      written += length;
    }
    HEAPU32[pnum >> 2] = written;
    return 0;
  },
  fd_close: function (fd) {
    return 0;
  },
  // The program waits in poll only after a read or a write that its descriptor was not ready
  // for, which these never answer: the streams are always ready for what is asked, and any
  // other descriptor is none of the program's (POLLNVAL). Emscripten's own poll asks its file
  // system, which the build leaves out. The C library's poll calls the first of these, or the
  // second for a timeout of 0 where it has one.
  __syscall_poll__deps: ['$pollStreams'],
  __syscall_poll__async: false, // it never waits, so Asyncify need not unwind through it
  __syscall_poll: function (fds, nfds, timeout) {
    return pollStreams(fds, nfds);
  },
  __syscall_poll_nonblocking__deps: ['$pollStreams'],
  __syscall_poll_nonblocking: function (fds, nfds) {
    return pollStreams(fds, nfds);
  },
  $pollStreams: function (fds, nfds) {
    var ready = 0;
    for (var i = 0; i < nfds; i++) {
      var pollfd = fds + 8 * i; // int fd, short events, short revents
      var fd = HEAP32[pollfd >> 2];
      var revents = fd >= 0 && fd <= 2 ? HEAP16[(pollfd + 4) >> 1] : 32; // POLLNVAL
      HEAP16[(pollfd + 6) >> 1] = revents;
      if (revents !== 0) {
        ready++;
      }
    }
    return ready;
  },
});
