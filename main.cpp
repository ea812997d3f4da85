/*
 * Runs the conversation over standard input; its result becomes the exit status.
 */
#include <unistd.h>

#include "conversation.hpp"

int main() { return converse(STDIN_FILENO); }
