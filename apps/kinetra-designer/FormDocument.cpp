/*
 * Keeps one form in design state and replaces it only as a whole: New and Open finish building
 * another form before root_ changes. Save and CreateRunning both stream that root, one to a file
 * and one through memory. Callbacks, whether read from a stream or set by SetMethod, are bound to
 * entries of methods_, which are never removed while the document lives.
 */
#include "FormDocument.h"

#include "designer/DesignIntf.h"
#include "vcl/SysUtils.h"

namespace {

std::unique_ptr<TForm> NewDesignedForm() {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetDesigning(true);
  return form;
}

}  // namespace

TFormDocument::TFormDocument() {
  RegisterClass(TForm::StaticClass());
  New();
}

void TFormDocument::New() {
  std::unique_ptr<TForm> form = NewDesignedForm();
  form->SetName("Form1");
  form->SetCaption("Form1");
  form->SetBounds(0, 0, 480, 360);
  root_ = std::move(form);
  fileName_.clear();
  format_ = sofText;
}

TFormDocument::~TFormDocument() = default;

TComponent* TFormDocument::Add(TClass componentClass, int x, int y) {
  std::string base = componentClass->ClassName();
  // TFilterGraph becomes FilterGraph; a class named just T keeps its letter, so the base is never
  // empty.
  if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
  // Counts up from 1 to the first unused name, so a number freed by Remove is given out again.
  int number = 1;
  while (root_->FindComponent(base + std::to_string(number))) ++number;
  TComponent* component = CreateComponent(componentClass, root_.get(), true);
  component->SetName(base + std::to_string(number));
  if (auto* control = dynamic_cast<TControl*>(component)) {
    const int width = control->GetWidth() > 0 ? control->GetWidth() : 160;
    const int height = control->GetHeight() > 0 ? control->GetHeight() : 120;
    control->SetParent(root_.get());
    control->SetBounds(x, y, width, height);
  }
  return component;
}

void TFormDocument::Remove(TComponent* component) {
  if (component && component != root_.get() && component->GetOwner() == root_.get()) delete component;
}

// Everything that can throw on a bad file comes before root_ is assigned.
void TFormDocument::Open(const std::string& fileName) {
  std::unique_ptr<TForm> form = NewDesignedForm();
  TMemoryStream data;
  data.LoadFromFile(fileName);
  const TStreamOriginalFormat format = TestStreamFormat(data);
  ReadComponent(data, form.get(), nullptr, MethodFinder());
  root_ = std::move(form);
  fileName_ = fileName;
  format_ = format;
}

void TFormDocument::Save(const std::string& fileName, TStreamOriginalFormat format) {
  WriteComponentFile(fileName, root_.get(), format);
  fileName_ = fileName;
  format_ = format;
}

std::unique_ptr<TForm> TFormDocument::CreateRunning() {
  TMemoryStream image;
  WriteComponent(image, root_.get(), sofBinary);
  // Writing leaves the position at the end, so reading has to start over.
  image.SetPosition(0);
  auto form = std::make_unique<TForm>(nullptr);
  ReadComponent(image, form.get(), nullptr, MethodFinder());
  return form;
}

bool TFormDocument::SetMethod(TComponent* component, const TPropInfo& callback, const std::string& methodName) {
  // Tested before IsValidIdent, which would reject the empty name that means clearing.
  if (methodName.empty()) return callback.SetMethod(component, nullptr, root_.get());
  if (!IsValidIdent(methodName)) return false;
  return callback.SetMethod(component, Method(methodName, callback), root_.get());
}

// The signature is part of the key, so one name used for two kinds of callback gives two entries.
// Map nodes do not move, so the pointers returned stay valid as entries are added.
const TMethodInfo* TFormDocument::Method(const std::string& name, const TPropInfo& callback) {
  auto key = std::make_pair(name, callback.Signature);
  auto it = methods_.find(key);
  if (it == methods_.end()) it = methods_.emplace(key, TMethodInfo{name, callback.Signature, nullptr}).first;
  return &it->second;
}

TReader::TFindMethodEvent TFormDocument::MethodFinder() {
  return [this](const std::string& name, const TPropInfo& callback) { return Method(name, callback); };
}
