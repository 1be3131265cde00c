// The component framework's exception classes and the assertion failure.
#pragma once

#include <exception>
#include <string>

// Base of every exception the framework and the library raise: a message and a help context.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int helpContext = 0)
      : Message(std::move(message)), HelpContext(helpContext) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
  int HelpContext;
};

// A resource (memory, handle, window) could not be obtained.
class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// A broken invariant: the message is "<text> (<unit>, line <n>)", the text defaulting to
// "Assertion failure".
class EAssertionFailed : public Exception {
 public:
  EAssertionFailed(const std::string& text, const char* unit, int line)
      : Exception((text.empty() ? std::string("Assertion failure") : text) + " (" + unit + ", line " +
                  std::to_string(line) + ")"),
        Text(text.empty() ? "Assertion failure" : text),
        Unit(unit),
        Line(line) {}

  std::string Text;
  std::string Unit;
  int Line;
};

// Raises EAssertionFailed naming this file and line when cond is false.
#define Assert(cond, ...)                                                                        \
  do {                                                                                           \
    if (!(cond)) throw EAssertionFailed(std::string{__VA_ARGS__}, __FILE_NAME__, __LINE__);      \
  } while (0)
