// launch: a graph from a text description. The description is read in two steps: the
// words are split into tokens (quoted texts, bare words and the marks ! ; = :), then the
// chains are read and built at once, left to right, so that the pins a filter makes when
// its input is connected (a splitter's streams) exist when the next link asks for them.
#include <filesystem>
#include <iostream>
#include <map>

#include "GraphTool.h"
#include "com/Com.h"
#include "win32/Unicode.h"

namespace kinetra::graphtool {

namespace {

struct Token {
  enum Kind { kWord, kQuoted, kMark } kind;
  std::string text;
  size_t at;  // offset in the description, for messages
};

std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '!' || c == ';' || c == '=' || c == ':') {
      tokens.push_back({Token::kMark, std::string(1, c), i++});
    } else if (c == '"') {
      const size_t start = i++;
      std::string quoted;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        quoted += text[i++];
      }
      if (i == text.size()) throw ToolError("the quote at " + std::to_string(start) + " is not closed");
      ++i;
      tokens.push_back({Token::kQuoted, quoted, start});
    } else {
      const size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
             std::string_view("!;=:\"").find(text[i]) == std::string_view::npos)
        ++i;
      tokens.push_back({Token::kWord, text.substr(start, i - start), start});
    }
  }
  return tokens;
}

// One element of a chain, resolved: the filter and the pin the description names, if any.
struct Element {
  ComPtr<IBaseFilter> filter;
  std::string name;
  std::string pin;
  bool linksOn = false;  // a "!" follows the element in its chain
};

class Builder {
 public:
  Builder(IGraphBuilder* graph, std::vector<Token> tokens) : graph_(graph), tokens_(std::move(tokens)) {}

  void Build() {
    if (tokens_.empty()) Fail("the description is empty");
    for (;;) {
      Element left = ReadElement();
      while (Accept("!")) {
        Element right = ReadElement();
        Link(left, right);
        left = std::move(right);
      }
      if (next_ == tokens_.size()) return;
      if (!Accept(";")) Fail("'!' or ';' expected");
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    const size_t at = next_ < tokens_.size() ? tokens_[next_].at : std::string::npos;
    throw ToolError("cannot read the description" +
                    (at == std::string::npos ? std::string(" at its end") : " at " + std::to_string(at)) + ": " +
                    message);
  }

  bool Accept(const char* mark) {
    if (next_ < tokens_.size() && tokens_[next_].kind == Token::kMark && tokens_[next_].text == mark) {
      ++next_;
      return true;
    }
    return false;
  }

  const Token& Text(const char* what) {
    if (next_ == tokens_.size() || tokens_[next_].kind == Token::kMark) Fail(std::string(what) + " expected");
    return tokens_[next_++];
  }

  Element ReadElement() {
    Element element;
    const Token& first = Text("a filter");
    if (first.kind == Token::kWord && Accept("=")) {
      if (labels_.count(first.text)) Fail("the label '" + first.text + "' is taken");
      element = Create(Text("a filter after '='").text);
      labels_[first.text] = element;
    } else if (first.kind == Token::kWord && labels_.count(first.text)) {
      element = labels_[first.text];
    } else {
      element = Create(first.text);
    }
    if (Accept(":")) element.pin = Text("a pin name after ':'").text;
    element.linksOn = next_ < tokens_.size() && tokens_[next_].kind == Token::kMark && tokens_[next_].text == "!";
    return element;
  }

  // A file to read (its source filter), a class identifier, or a registered friendly name.
  Element Create(const std::string& what) {
    Element element;
    std::error_code error;
    CLSID clsid = GUID_NULL;
    if (std::filesystem::is_regular_file(what, error)) {
      CheckInputFile(what);
      Check(graph_->AddSourceFilter(AbsolutePath(what).c_str(), Utf8ToUtf16(what).c_str(), &element.filter),
            "cannot open '" + what + "'");
      element.name = what;
      return element;
    }
    if (what.front() == '{' && SUCCEEDED(CLSIDFromString(Utf8ToUtf16(what).c_str(), &clsid))) {
      Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&element.filter)),
            "cannot create " + what);
      element.name = what;
    } else {
      ListedFilter found;
      if (!FindRegisteredFilter(what, &found, nullptr))
        throw ToolError("no file or registered filter is called '" + what + "'");
      Check(found.moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&element.filter)), "cannot create '" + what + "'");
      element.name = found.name;
    }
    Check(graph_->AddFilter(element.filter.Get(), Utf8ToUtf16(element.name).c_str()),
          "cannot add '" + element.name + "' to the graph");
    element.name = FilterName(element.filter.Get());
    return element;
  }

  // The free pins of the element in one direction: the named one, else all. A name that is
  // no pin of this direction may be the element's other link's: an output pin a filter
  // makes only once its input is connected.
  std::vector<ComPtr<IPin>> Candidates(const Element& element, PIN_DIRECTION direction) {
    std::vector<ComPtr<IPin>> pins;
    bool other = false;
    for (const ComPtr<IPin>& pin : PinsOf(element.filter.Get())) {
      const bool named = !element.pin.empty() && PinName(pin.Get()) == element.pin;
      if (DirectionOf(pin.Get()) != direction) {
        other = other || named;
        continue;
      }
      if (named) return {pin};
      ComPtr<IPin> peer;
      if (FAILED(pin->ConnectedTo(&peer))) pins.push_back(pin);
    }
    const bool laterOutput = direction == PINDIR_INPUT && element.linksOn;
    if (!element.pin.empty() && !other && !laterOutput)
      throw ToolError("'" + element.name + "' has no pin \"" + element.pin + "\"");
    return pins;
  }

  // Connects a free output of left to a free input of right, through intelligent connect.
  void Link(const Element& left, const Element& right) {
    const std::vector<ComPtr<IPin>> outputs = Candidates(left, PINDIR_OUTPUT);
    const std::vector<ComPtr<IPin>> inputs = Candidates(right, PINDIR_INPUT);
    const std::string what = "cannot connect '" + left.name + "' to '" + right.name + "'";
    if (outputs.empty()) throw ToolError(what + ": it has no free output pin");
    if (inputs.empty()) throw ToolError(what + ": '" + right.name + "' has no free input pin");
    HRESULT last = VFW_E_CANNOT_CONNECT;
    for (const ComPtr<IPin>& out : outputs)
      for (const ComPtr<IPin>& in : inputs)
        if (SUCCEEDED(last = graph_->Connect(out.Get(), in.Get()))) return;
    Check(last, what);
  }

  IGraphBuilder* const graph_;
  const std::vector<Token> tokens_;
  size_t next_ = 0;
  std::map<std::string, Element> labels_;
};

}  // namespace

int Launch(const std::string& description, const PlayOptions& options) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  Builder(graph.Get(), Tokenize(description)).Build();
  PrintGraph(graph.Get(), std::cout);
  std::cout << std::flush;
  return PlayGraph(graph.Get(), options);
}

}  // namespace kinetra::graphtool
