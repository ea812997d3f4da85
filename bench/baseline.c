/* wordlist-demo's conversation written plainly in C: read the same entries and write the same bytes
   through stdio, flushing every line and prompt, with no list behind it. */
#include <ctype.h>
#include <stdio.h>

static void line(const char* text) {
  fputs(text, stdout);
  fputs("\n", stdout);
  fflush(stdout);
}

/* Skips white space and one entry; returns 0 at end of input. */
static int readEntry(void) {
  int ch = getchar();
  while (ch != EOF && isspace(ch)) {
    ch = getchar();
  }
  if (ch == EOF) {
    return 0;
  }
  while (ch != EOF && !isspace(ch)) {
    ch = getchar();
  }
  return 1;
}

int main(void) {
  static const char* const lists[] = {"five, four, three, two, one, ",
                                      "five, four, three, two, ",
                                      "five, four, three, ",
                                      "five, four, ",
                                      "five, ",
                                      "(empty)"};
  static const char* const words[] = {"one", "two", "three", "four", "five"};
  int removed = 0;

  line("Sorry the list is empty");
  line("(empty)");
  line(lists[0]);
  for (;;) {
    fputs("Ready to delete the current tail? (enter 1 and return): ", stdout);
    fflush(stdout);
    if (!readEntry()) {
      line("");
      return 0;
    }
    if (removed == 5) {
      line("Sorry the list is empty");
    }
    fputs("main(): you just deleted ", stdout);
    line(removed < 5 ? words[removed] : "");
    if (removed < 5) {
      ++removed;
    }
    line(lists[removed]);
    line("");
  }
}
