// Components with published properties of every kind, for the component and form tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Filer.h"

enum TKind { kdFirst, kdSecond, kdThird };
// The names stand in the order of the enumerators; keep both lists in step when one changes.
KINETRA_ENUM_NAMES(TKind, "kdFirst", "kdSecond", "kdThird");

enum TOption { ooAlpha, ooBeta, ooGamma };
KINETRA_ENUM_NAMES(TOption, "ooAlpha", "ooBeta", "ooGamma");
using TOptions = TSet<TOption>;

// A nested persistent object with two published properties.
class TSettings : public TPersistent {
  KINETRA_CLASS(TSettings, TPersistent)

 public:
  TSettings() = default;
  // The last argument of each entry is the property's default and equals the field's initialiser
  // below, so change the two together.
  static void Published(TPropertyTable<TSettings>& t) {
    t.Integer("Level", &TSettings::Level, &TSettings::Level, 3);
    t.Bool("Enabled", &TSettings::Enabled, &TSettings::Enabled, true);
  }
  void Assign(TPersistent* source) override {
    // A null source or one of another class gives null here and goes on to the base class, which
    // handles what this one cannot copy.
    if (auto* s = dynamic_cast<TSettings*>(source)) {
      Level = s->Level;
      Enabled = s->Enabled;
      return;
    }
    TPersistent::Assign(source);
  }

  int32_t Level = 3;
  bool Enabled = true;
};

// A nested persistent object stored as one binary "data" property, always written.
class TBlob : public TPersistent {
  KINETRA_CLASS(TBlob, TPersistent)

 public:
  TBlob() = default;
  void DefineProperties(TFiler& filer) override {
    filer.DefineBinaryProperty(
        "data",
        [this](TStream& s) {
          // Sizes the buffer from the whole stream, so the stream must stand at its start.
          // Resizing also drops whatever was held before, and an empty stream leaves Bytes empty
          // without a read.
          Bytes.resize(static_cast<size_t>(s.GetSize()));
          if (!Bytes.empty()) s.ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        },
        [this](TStream& s) {
          if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        },
        !Bytes.empty());
  }

  std::vector<uint8_t> Bytes;
};

class TPeer : public TComponent {
  KINETRA_CLASS(TPeer, TComponent)

 public:
  explicit TPeer(TComponent* owner) : TComponent(owner) {}
  static void Published(TPropertyTable<TPeer>& t) { t.Integer("Value", &TPeer::Value, &TPeer::Value, 0); }

  int32_t Value = 0;
};

class TEverything : public TComponent {
  KINETRA_CLASS(TEverything, TComponent)

 public:
  explicit TEverything(TComponent* owner)
      : TComponent(owner), settings_(std::make_unique<TSettings>()), blob_(std::make_unique<TBlob>()) {}

  // Properties are bound either to a field or to a getter and setter pair. Big is given no
  // default, and ReadOnly shows Count a second time with a null setter. Settings and Blob have
  // just a getter, because the nested objects belong to this component and are changed in place,
  // not replaced.
  static void Published(TPropertyTable<TEverything>& t) {
    t.Bool("Flag", &TEverything::GetFlag, &TEverything::SetFlag, false);
    t.Integer("Count", &TEverything::Count, &TEverything::Count, 0);
    t.Integer("Big", &TEverything::Big, &TEverything::Big);
    t.Enum("Kind", &TEverything::Kind, &TEverything::Kind, kdFirst);
    t.Set("Options", &TEverything::Options, &TEverything::Options, TOptions{ooAlpha});
    t.String("Caption", &TEverything::GetCaption, &TEverything::SetCaption);
    t.Component("Peer", &TEverything::GetPeer, &TEverything::SetPeer);
    t.Event("OnChange", &TEverything::OnChange);
    t.Object("Settings", &TEverything::GetSettings);
    t.Object("Blob", &TEverything::GetBlob);
    t.Integer("Wide", &TEverything::Wide, &TEverything::Wide, 0);
    t.Integer("ReadOnly", &TEverything::Count, nullptr);
  }

  bool GetFlag() const { return flag_; }
  void SetFlag(bool v) { flag_ = v; }
  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }
  TPeer* GetPeer() const { return peer_; }
  // Leaves the old peer's notification list before the pointer is overwritten, then joins the new
  // one's. That registration is what lets Notification clear peer_ when the peer goes away. Null
  // is accepted on either side.
  void SetPeer(TPeer* p) {
    if (peer_) peer_->RemoveFreeNotification(this);
    peer_ = p;
    if (peer_) peer_->FreeNotification(this);
  }
  TSettings* GetSettings() const { return settings_.get(); }
  TBlob* GetBlob() const { return blob_.get(); }

  // A list of strings stored through DefineProperty.
  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    filer.DefineProperty(
        "Strings",
        [this](TReader& r) {
          // Reading replaces the strings instead of adding to them. No count is stored: the reader
          // goes on until the end-of-list mark that the writer puts after the last string.
          Strings.clear();
          r.ReadListBegin();
          while (!r.EndOfList()) Strings.push_back(r.ReadString());
          r.ReadListEnd();
        },
        [this](TWriter& w) {
          w.WriteListBegin();
          for (const std::string& s : Strings) w.WriteString(s);
          w.WriteListEnd();
        },
        !Strings.empty());
  }

  void Loaded() override {
    TComponent::Loaded();
    ++LoadedCalls;
    // Keeps the peer as it was at this moment, so a test can tell whether the reference was
    // already resolved when Loaded ran.
    PeerAtLoaded = peer_;
  }

  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // Forgets a peer that is being removed, or peer_ would dangle and the next SetPeer would call
    // into a dead object.
    if (operation == opRemove && component == peer_) peer_ = nullptr;
  }

  int32_t Count = 0;
  // Unsigned, so it can hold values above the int32_t range.
  uint32_t Big = 0;
  TKind Kind = kdFirst;
  TOptions Options{ooAlpha};
  int64_t Wide = 0;
  std::vector<std::string> Strings;
  std::function<void(TObject*)> OnChange;
  int LoadedCalls = 0;
  TPeer* PeerAtLoaded = nullptr;

 private:
  bool flag_ = false;
  std::string caption_;
  TPeer* peer_ = nullptr;
  // Made in the constructor and kept for the component's whole life, so the getters can hand out
  // plain pointers that the caller must not delete.
  std::unique_ptr<TSettings> settings_;
  std::unique_ptr<TBlob> blob_;
};

// A root with published methods that callbacks can name.
class TTestForm : public TComponent {
  KINETRA_CLASS(TTestForm, TComponent)

 public:
  explicit TTestForm(TComponent* owner) : TComponent(owner) {}
  static void Published(TPropertyTable<TTestForm>& t) {
    // Its parameter list matches TEverything's OnChange; HandleValue takes an extra int and so
    // suits a different kind of callback.
    t.Method("HandleChange", &TTestForm::HandleChange);
    t.Method("HandleValue", &TTestForm::HandleValue);
  }
  void HandleChange(TObject* sender) {
    ++Changes;
    LastSender = sender;
  }
  void HandleValue(TObject*, int value) { LastValue = value; }

  int Changes = 0;
  int LastValue = 0;
  // Points at the last sender without owning it, so it is good only while that object lives.
  TObject* LastSender = nullptr;
};

// TSettings and TBlob are not registered here, as TEverything's constructor creates them itself.
inline void RegisterTestClasses() {
  RegisterClasses({TTestForm::StaticClass(), TEverything::StaticClass(), TPeer::StaticClass()});
}
