#include "conversation_cases.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "fake_kernel.hpp"
#include "transcript.hpp"

using namespace std::string_literals;  // for bytes that hold NUL
using transcript::answered;
using transcript::badEntries;
using transcript::badEntry;
using transcript::cannotRead;
using transcript::cannotWrite;
using transcript::opening;
using transcript::wholeRun;

const std::vector<ConversationCase>& conversationCases() {
  // Standard output is given by answered() and wholeRun() from its events, 'd' an integer
  // entered and 'x' a bad entry, or as its text. Units written to standard output, which a write
  // fault counts: the opening's three lines, then the first prompt as unit 4; each deletion
  // writes three more and a prompt; the end of input a newline. Each line on standard error is a
  // unit. Tapes cap each call's bytes, interrupt it with "\x80", or find it not ready with "\x40".
  static const std::vector<ConversationCase> cases = {
      // clang-format off
      // Input, every kind of it.
      {"FiveWordsGoThenTheListStaysEmpty", {.input = "1\n1\n1\n1\n1\n1\n1\n"},
       wholeRun("ddddddd"), "", 0},
      {"NoInputAtAll", {}, wholeRun(""), "", 0},
      {"NothingButWhiteSpace", {.input = " \n\t\r\n"}, wholeRun(""), "", 0},
      {"SeveralIntegersOnOneLine", {.input = "1 1 1\n"}, wholeRun("ddd"), "", 0},
      {"IntegersOfAnySignAndLength", {.input = "0\n7 -3\t+5\r\n007\n" + std::string(40, '9')},
       wholeRun("dddddd"), "", 0},
      {"InputEndingInANewline", {.input = "1\n1\n"}, wholeRun("dd"), "", 0},
      {"InputEndingWithoutOne", {.input = "1\n1"}, wholeRun("dd"), "", 0},
      {"EveryKindOfWhiteSpaceSeparates", {.input = "1\t1\n1\v1\f1\r1 1\n \t\v\f\r\n"},
       wholeRun("ddddddd"), "", 0},
      {"EntriesThatAreNotIntegers", {.input = "1.5\n0x10\n1abc\n+\n-\n--1\n+-1\nabc\n"},
       wholeRun("xxxxxxxx"), badEntries("xxxxxxxx"), 0},
      // Each byte beside the digits, the signs and the white space, alone and within an entry.
      {"BytesBesideTheDigitsAreNotDigits", {.input = "/\n:\n1/\n1:\n/1\n:1\n"},
       wholeRun("xxxxxx"), badEntries("xxxxxx"), 0},
      {"BytesBesideTheSignsAreNotSigns", {.input = "*1\n,1\n.1\n1+\n1-\n"},
       wholeRun("xxxxx"), badEntries("xxxxx"), 0},
      {"BytesBesideWhiteSpaceDoNotSeparate",
       {.input = "\b\n\x0e\n\x1f\n!\n1\b1\n1\x0e" "1\n1\x1f" "1\n1!1\n"},
       wholeRun("xxxxxxxx"), badEntries("xxxxxxxx"), 0},
      {"ANulByteIsNotADigit", {.input = "1\0\n1\n"s}, wholeRun("xd"), badEntry, 0},
      {"NulTheByteAfterItAndThoseAbove127AreOrdinary",
       {.input = "\0\n\x01\n\x80\n\xff\n1\xff\n1\n"s}, wholeRun("xxxxxd"), badEntries("xxxxx"), 0},
      {"ABadEntryDiscardsTheRestOfItsLine", {.input = "abc 1 1\n1\n"}, wholeRun("xd"), badEntry, 0},
      {"OnlyANewlineEndsADiscardedLine", {.input = "abc\t1\v1\r1 \0 1\xff 1\n1\n"s},
       wholeRun("xd"), badEntry, 0},
      {"ABadEntryEndingItsLineKeepsTheNext", {.input = "abc\n1 1\n"}, wholeRun("xdd"), badEntry, 0},
      {"ABadEntryAfterAnIntegerOnItsLine", {.input = "1 x 1\n1\n"}, wholeRun("dxd"), badEntry, 0},
      {"ABadEntryAtTheEndOfInput", {.input = "1 abc"}, wholeRun("dx"), badEntry, 0},

      // Reads and writes split and interrupted: EINTR is retried, and a short write continued.
      {"ReadsSplitSmall", {.input = "1 1\nabc x\n1\n", .readTape = "\1\2\3\1\2\3\1"},
       wholeRun("ddxd"), badEntry, 0},
      {"ReadInterruptedFirst", {.input = "1\n", .readTape = "\x80"}, wholeRun("d"), "", 0},
      {"ReadInterruptedInAnEntry", {.input = "12 1\n", .readTape = "\1\x80\x80"},
       wholeRun("dd"), "", 0},
      {"ReadInterruptedDiscarding", {.input = "abc d\n1\n", .readTape = "\4\x80"},
       wholeRun("xd"), badEntry, 0},
      {"InterruptedReadsAndWrites",
       {.input = "1\n1 x\ny\n", .readTape = "\x80\1\x80\x80\1",
        .out = {.tape = "\x80\x80\0\x80\1\x80"s}, .err = {.tape = "\x80\0\x80\x80"s}},
       wholeRun("ddxx"), badEntries("xx"), 0},
      {"ShortWrites",
       {.input = "1\nx\n1\n", .out = {.tape = "\5\5\1\3\0\7\2\2\2"s}, .err = {.tape = "\1\7\3\0\2"s}},
       wholeRun("dxd"), badEntry, 0},

      // A descriptor in non-blocking mode that is not ready ("\x40") is waited on, and the wait
      // may be interrupted in turn: the conversation is as if it had blocked.
      {"ReadNotReadyFirst", {.input = "1\n", .readTape = "\x40\0"s}, wholeRun("d"), "", 0},
      {"ReadNotReadyInAnEntry", {.input = "12 1\n", .readTape = "\1\x40\x80\0\x40\0"s},
       wholeRun("dd"), "", 0},
      {"ReadNotReadyDiscarding", {.input = "abc d\n1\n", .readTape = "\4\x40"},
       wholeRun("xd"), badEntry, 0},
      {"WriteNotReady", {.input = "1\n", .out = {.tape = "\x40\0\x80\x40\5"s}}, wholeRun("d"), "", 0},
      {"WriteNotReadyAfterAShortOne", {.input = "1\n", .out = {.tape = "\0\0\0\5\x40\x80\0"s}},
       wholeRun("d"), "", 0},
      {"ErrorsNotReady", {.input = "x\n1\n", .err = {.tape = "\x40\x80\0"s}},
       wholeRun("xd"), badEntry, 0},
      // A wait that fails is a failure of its stream, told as the read's or the write's would be.
      {"WaitFailsReading",
       {.input = "1\n1\n", .readFailsAt = 2, .readError = EIO, .readTape = "\0\x40"s},
       answered("d"), cannotRead(EIO), 1},
      {"WaitFailsWriting", {.input = "1\n", .out = {.failsAt = 4, .error = EIO, .tape = "\0\0\0\x40"s}},
       opening, cannotWrite(EIO), 1},
      {"WaitThenWriteTakesNothing",
       {.input = "1\n", .out = {.failsAt = 5, .error = takesNothing, .tape = "\0\0\0\0\3\x40"s}},
       answered("") + "mai", cannotWrite(ENOSPC), 1},
      {"WaitFailsOnErrors", {.input = "x\n1\n", .err = {.failsAt = 1, .error = ENOSPC, .tape = "\x40\0"s}},
       wholeRun("xd"), "", 1},

      // A wait that ends on a hang-up or an error of the descriptor ("\x40", "\x41", "\x42":
      // POLLHUP, POLLERR, POLLNVAL), without the event, followed by a call that still finds it
      // not ready, is that stream's failure: it would never get ready. A hung-up output has lost
      // its reader (EPIPE); a hung-up input is as a hung-up terminal's read (EIO).
      {"WaitHangsUpWriting", {.input = "1\n", .out = {.tape = "\0\0\0\x40\x40\x40"s}},
       opening, cannotWrite(EPIPE), 1},
      {"WaitEndsOnAnErrorWriting", {.input = "1\n", .out = {.tape = "\0\0\0\0\3\x40\x80\x41\x80\x40"s}},
       answered("") + "mai", cannotWrite(EPIPE), 1},
      {"WaitEndsOnAClosedDescriptorWriting", {.out = {.tape = "\x40\x42\x40\0"s}},
       "", cannotWrite(EPIPE), 1},
      {"WaitHangsUpOnErrors", {.input = "x\n1\n", .err = {.tape = "\x40\x40\x40\0"s}},
       wholeRun("xd"), "", 1},
      {"WaitHangsUpReading", {.input = "1\n1\n", .readTape = "\0\x40\x40\x80\x40"s},
       answered("dd"), cannotRead(EIO), 1},
      {"WaitEndsOnAnErrorReading", {.input = "1 12\n", .readTape = "\3\x40\x41\x40"s},
       answered("d"), cannotRead(EIO), 1},
      {"WaitEndsOnAClosedDescriptorReading", {.input = "x 1\n1\n", .readTape = "\2\x40\x42\x40"s},
       answered(""), badEntry + cannotRead(EIO), 1},
      // A call after the hang-up that is not found not ready carries on as ever.
      {"WaitHangsUpThenTheWriteGoesThrough", {.input = "1\n", .out = {.tape = "\x40\x40\0"s}},
       wholeRun("d"), "", 0},
      {"WaitHangsUpThenTheReadGoesThrough", {.input = "1\n", .readTape = "\x40\x40\0"s},
       wholeRun("d"), "", 0},

      // A failed read ends the run, reported, with status 1; only EINTR is retried, not an error
      // whose number is below EINTR's.
      {"ReadFailsInsideAnEntry", {.input = "1 12345\n", .readFailsAt = 3, .readError = EIO},
       answered("d"), cannotRead(EIO), 1},
      {"ReadFailsAtTheEnd", {.input = "1\n1\n", .readFailsAt = 4, .readError = EIO},
       answered("dd"), cannotRead(EIO), 1},
      // While a bad entry's line is discarded: at once, with no prompt before the report.
      {"ReadFailsDiscardingALine", {.input = "abc d", .readFailsAt = 5, .readError = EIO},
       answered(""), badEntry + cannotRead(EIO), 1},
      // Within a bad entry, after a digit: the entry is not taken to end at the digit.
      {"ReadFailsInABadEntryAfterADigit", {.input = "x1\n", .readFailsAt = 2, .readError = EIO},
       answered(""), cannotRead(EIO), 1},
      {"ReadFailsNoSuchProcess", {.input = "1\n", .readFailsAt = 0, .readError = ESRCH},
       answered(""), cannotRead(ESRCH), 1},
      {"ReadFailsNotPermitted", {.input = "1\n1\n", .readFailsAt = 2, .readError = EPERM},
       answered("d"), cannotRead(EPERM), 1},
      {"ReadFailsDirectory", {.readFailsAt = 0, .readError = EISDIR},
       answered(""), cannotRead(EISDIR), 1},

      // A failed write to standard output: nothing more is written to it, and the failure is
      // reported before the next read.
      {"WriteFailsAtTheOpening", {.input = "1\n", .out = {.failsAt = 1, .error = ENOSPC}},
       "", cannotWrite(ENOSPC), 1},
      {"WriteFailsNotPermitted", {.input = "1\n", .out = {.failsAt = 2, .error = EPERM}},
       "Sorry the list is empty\n", cannotWrite(EPERM), 1},
      {"WriteFailsAtAPrompt", {.input = "1\n", .out = {.failsAt = 4, .error = ENOSPC}},
       opening, cannotWrite(ENOSPC), 1},
      {"WriteFailsNoSuchProcess", {.input = "1\n", .out = {.failsAt = 4, .error = ESRCH}},
       opening, cannotWrite(ESRCH), 1},
      {"WriteFailsAfterAShortOne",
       {.input = "1\n1\n", .out = {.failsAt = 5, .error = ENOSPC, .tape = "\0\0\0\0\4"s}},
       answered("") + "main", cannotWrite(ENOSPC), 1},
      // A write that takes nothing would be retried for ever: it is a full device.
      {"WriteTakesNothing", {.input = "1\n1\n", .out = {.failsAt = 6, .error = takesNothing}},
       answered("") + "main(): you just deleted one\n", cannotWrite(ENOSPC), 1},
      {"WriteFailsEndingTheInput", {.out = {.failsAt = 5, .error = ENOSPC}},
       answered(""), cannotWrite(ENOSPC), 1},

      // Standard output is closed at the end of input, and a failed close is reported as a
      // failed write; an interrupted one is done, and a second close could close another
      // descriptor. After a failed write, the write's error is told, not the close's.
      {"CloseFails", {.input = "1\n", .closeError = EIO}, wholeRun("d"), cannotWrite(EIO), 1},
      {"CloseFailsOnAFullQuota", {.closeError = EDQUOT}, wholeRun(""), cannotWrite(EDQUOT), 1},
      {"CloseInterrupted", {.input = "1\n", .closeError = EINTR}, wholeRun("d"), "", 0},
      {"CloseFailsAfterTheWrite", {.out = {.failsAt = 5, .error = EIO}, .closeError = ENOSPC},
       answered(""), cannotWrite(EIO), 1},

      // A failed write to standard error ends nothing, but makes the status 1, and nothing more
      // is written to it; after a failure of standard output it leaves only the status.
      {"ErrorsFailAtABadEntry", {.input = "x\n1\nx\n1\n", .err = {.failsAt = 1, .error = ENOSPC}},
       wholeRun("xdxd"), "", 1},
      {"ErrorsFailAfterAShortOne",
       {.input = "x\ny\n1\n", .err = {.failsAt = 2, .error = EIO, .tape = "\3\0\5"s}},
       wholeRun("xxd"), badEntry + "Pleas", 1},
      {"ErrorsTakeNothing", {.input = "x\n", .err = {.failsAt = 1, .error = takesNothing}},
       wholeRun("x"), "", 1},
      {"ErrorsFailAtTheReport",
       {.input = "1\n", .out = {.failsAt = 4, .error = ENOSPC}, .err = {.failsAt = 1, .error = EPERM}},
       opening, "", 1},
      {"ErrorsFailReading",
       {.input = "x\n1", .readFailsAt = 2, .readError = EIO, .err = {.failsAt = 2, .error = EPERM}},
       answered("x"), badEntry, 1},
      // clang-format on
  };
  return cases;
}
