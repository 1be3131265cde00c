// The form being designed: a TForm in design state that owns the components dropped on it,
// read from and written to form files in the text or binary format, and the running copy
// "Run" makes of it. Callbacks are bound to methods by name only: the form's methods have
// no body in the designer, so a callback keeps its method name through saving and reading
// and does nothing when the running form calls it. User-interface thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "vcl/FormStreaming.h"
#include "vcl/Forms.h"

class TFormDocument {
 public:
  // A new form "Form1" with no components.
  TFormDocument();
  ~TFormDocument();
  TFormDocument(const TFormDocument&) = delete;
  TFormDocument& operator=(const TFormDocument&) = delete;

  // Replaces the form by a new one as the constructor makes.
  void New();

  TForm* Root() const { return root_.get(); }
  const std::string& FileName() const { return fileName_; }
  // The format the form was last read or written in (sofText for a new form).
  TStreamOriginalFormat Format() const { return format_; }

  // Creates a component of the class owned by the form, in design state, named after its
  // class without the leading T and the first free number (FilterGraph1). A control is
  // placed on the form with its top-left corner at (x, y), given a size when it has none.
  TComponent* Add(TClass componentClass, int x, int y);
  // Frees a component of the form (never the form itself).
  void Remove(TComponent* component);

  // Reads the file into a new form in design state, which replaces the present one. The
  // framework's exception when the file cannot be read; the present form is kept then.
  void Open(const std::string& fileName);
  // Writes the form in the format (sofText or sofBinary) and remembers the file name and
  // the format.
  void Save(const std::string& fileName, TStreamOriginalFormat format);

  // A copy of the form outside design state, read from the form's binary image, so that its
  // components' Loaded runs as in an application (a graph with AutoCreate activates).
  std::unique_ptr<TForm> CreateRunning();

  // Binds the callback property of the component (on this form) to the method of that
  // name, or clears it for an empty name. False when the name is not an identifier.
  bool SetMethod(TComponent* component, const TPropInfo& callback, const std::string& methodName);

 private:
  // The method of that name with the callback's signature, without a body (for reading
  // forms whose root class publishes no methods).
  const TMethodInfo* Method(const std::string& name, const TPropInfo& callback);
  TReader::TFindMethodEvent MethodFinder();

  std::unique_ptr<TForm> root_;
  std::string fileName_;
  TStreamOriginalFormat format_ = sofText;
  std::map<std::pair<std::string, std::type_index>, TMethodInfo> methods_;
};
