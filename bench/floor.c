/* floor ENTRIES: the least that wordlist-demo's whole run can cost. It makes the same write calls,
   with the same bytes, that wordlist-demo makes for ENTRIES integers followed by the end of input,
   and does nothing else: it reads no input and keeps no list.
   Built with RAW_WRITE (floor_raw), it makes each system call itself, past the C library's write,
   so that the two floors differ by what that wrapper costs. */
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h> /* IWYU pragma: keep: SYS_write, for RAW_WRITE */
#include <sys/types.h>
#include <unistd.h>

static ssize_t writeOut(const char* text, size_t size) {
#if defined(RAW_WRITE) && defined(__x86_64__)
  ssize_t written = 0;
  __asm__ volatile("syscall"
                   : "=a"(written)
                   : "0"((long)SYS_write), "D"((long)STDOUT_FILENO), "S"(text), "d"(size)
                   : "rcx", "r11", "memory");
  return written;
#elif defined(RAW_WRITE)
  /* Elsewhere, through the C library's syscall, which costs a little of its own. */
  return syscall(SYS_write, STDOUT_FILENO, text, size);
#else
  return write(STDOUT_FILENO, text, size);
#endif
}

static void put(const char* text) {
  const size_t size = strlen(text);
  if (writeOut(text, size) != (ssize_t)size) {
    exit(1);
  }
}

int main(int argc, char** argv) {
  static const char* const deleted[] = {
      "main(): you just deleted one\n",   "main(): you just deleted two\n",
      "main(): you just deleted three\n", "main(): you just deleted four\n",
      "main(): you just deleted five\n",  "main(): you just deleted \n"};
  static const char* const lists[] = {"five, four, three, two, \n",
                                      "five, four, three, \n",
                                      "five, four, \n",
                                      "five, \n",
                                      "(empty)\n",
                                      "(empty)\n"};
  static const char* const prompt = "Ready to delete the current tail? (enter 1 and return): ";
  const long entries = argc > 1 ? atol(argv[1]) : 0;

  put("Sorry the list is empty\n");
  put("(empty)\n");
  put("five, four, three, two, one, \n");
  put(prompt);
  for (long i = 0; i < entries; ++i) {
    const int removed = i < 5 ? (int)i : 5;
    if (removed == 5) {
      put("Sorry the list is empty\n");
    }
    put(deleted[removed]);
    put(lists[removed]);
    put("\n");
    put(prompt);
  }
  put("\n");
  return 0;
}
