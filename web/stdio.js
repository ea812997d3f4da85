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
});
