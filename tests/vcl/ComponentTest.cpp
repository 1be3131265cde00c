#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "com/Unknown.h"
#include "vcl/FormStreaming.h"

namespace other {
// A second class that calls itself TPeer.
class TPeer : public TComponent {
  KINETRA_CLASS(TPeer, TComponent)

 public:
  explicit TPeer(TComponent* owner) : TComponent(owner) {}
};
}  // namespace other

namespace {

// Records its name when destroyed, and whether it saw csDestroying then.
class TTracked : public TComponent {
  KINETRA_CLASS(TTracked, TComponent)

 public:
  TTracked(TComponent* owner, std::string tag, std::vector<std::string>& log)
      : TComponent(owner), tag_(std::move(tag)), log_(log) {}
  ~TTracked() override {
    log_.push_back(tag_ + (GetComponentState().Contains(csDestroying) ? "+" : "-"));
  }

  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    log_.push_back(tag_ + (operation == opInsert ? " heard insert" : " heard remove"));
  }

 private:
  std::string tag_;
  std::vector<std::string>& log_;
};

TEST(Component, OwnerFreesItsComponentsLastFirst) {
  std::vector<std::string> log;
  {
    TComponent owner(nullptr);
    new TTracked(&owner, "a", log);
    new TTracked(&owner, "b", log);
    new TTracked(&owner, "c", log);
    EXPECT_EQ(owner.GetComponentCount(), 3);
    log.clear();
  }
  // Each removal is announced to the remaining siblings before the component goes, and
  // every child sees csDestroying in its own destructor.
  EXPECT_EQ(log, (std::vector<std::string>{"c heard remove", "b heard remove", "a heard remove", "c+",
                                           "b heard remove", "a heard remove", "b+", "a heard remove", "a+"}));
}

TEST(Component, InsertAndRemoveAreAnnouncedToOwnedComponents) {
  std::vector<std::string> log;
  TComponent owner(nullptr);
  new TTracked(&owner, "a", log);
  log.clear();
  auto* b = new TComponent(&owner);
  EXPECT_EQ(log, (std::vector<std::string>{"a heard insert"}));
  EXPECT_EQ(b->GetOwner(), &owner);
  EXPECT_EQ(b->GetComponentIndex(), 1);
  owner.RemoveComponent(b);
  EXPECT_EQ(b->GetOwner(), nullptr);
  EXPECT_EQ(owner.GetComponentCount(), 1);
  delete b;
}

TEST(Component, DestroyedPeerInAnotherOwnerIsForgotten) {
  TComponent formA(nullptr), formB(nullptr);
  auto* thing = new TEverything(&formA);
  auto* peer = new TPeer(&formB);
  thing->SetPeer(peer);
  EXPECT_TRUE(peer->GetComponentState().Contains(csFreeNotification));
  delete peer;
  EXPECT_EQ(thing->GetPeer(), nullptr);

  // The other way round: the referring component goes first and leaves no entry behind.
  auto* peer2 = new TPeer(&formB);
  auto* thing2 = new TEverything(&formA);
  thing2->SetPeer(peer2);
  delete thing2;
  EXPECT_FALSE(peer2->GetComponentState().Contains(csFreeNotification));
  delete peer2;
}

TEST(Component, SiblingReferenceIsClearedThroughTheOwner) {
  TComponent form(nullptr);
  auto* thing = new TEverything(&form);
  auto* peer = new TPeer(&form);
  thing->SetPeer(peer);
  peer->RemoveFreeNotification(thing);  // only the owner's announcement is left
  delete peer;
  EXPECT_EQ(thing->GetPeer(), nullptr);
}

// Counts what it hears.
class TCounter : public TComponent {
  KINETRA_CLASS(TCounter, TComponent)

 public:
  explicit TCounter(TComponent* owner) : TComponent(owner) {}
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    ++(operation == opInsert ? inserts : removes);
  }
  int inserts = 0;
  int removes = 0;
};

// A component of a class without a description of its own: the framework cannot tell that
// it replaces Notification, so it must hear everything.
class TUndescribed : public TComponent {
 public:
  explicit TUndescribed(TComponent* owner) : TComponent(owner) {}
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    ++heard;
  }
  int heard = 0;
};

TEST(Component, EveryComponentThatCanActHearsTheOwnersNotifications) {
  TComponent owner(nullptr);
  auto* counter = new TCounter(&owner);
  auto* undescribed = new TUndescribed(&owner);
  auto* plain = new TPeer(&owner);
  // A plain component that owns one forwards to it: the grandchild hears its grandparent.
  auto* grandchild = new TCounter(plain);
  auto* linked = new TPeer(&owner);
  auto* peer = new TPeer(&owner);
  linked->FreeNotification(peer);
  EXPECT_EQ(counter->inserts, 4);
  EXPECT_EQ(undescribed->heard, 3);
  EXPECT_EQ(grandchild->inserts, 2);
  // Removal from the owner drops the links to the removed component, in plain components too.
  owner.RemoveComponent(peer);
  EXPECT_FALSE(linked->GetComponentState().Contains(csFreeNotification));
  EXPECT_FALSE(peer->GetComponentState().Contains(csFreeNotification));
  EXPECT_EQ(counter->removes, 1);
  EXPECT_EQ(grandchild->removes, 1);
  delete peer;
  // Once the plain component owns nothing it has nothing to forward.
  delete grandchild;
  new TPeer(&owner);
  EXPECT_EQ(counter->inserts, 5);
  EXPECT_EQ(undescribed->heard, 5);
}

// A form with very many sibling components reads and frees in time that grows with its
// size (a form of 4000 took seconds when every notification searched the component list for
// every component). One counter among them still hears every insertion and removal.
TEST(Component, AFormOfManySiblingsReadsAndFreesInLinearTime) {
  RegisterTestClasses();
  RegisterClass(TCounter::StaticClass());
  const auto readAndFree = [](int count) {
    std::string text = "object Form1: TTestForm\n  object Counter: TCounter\n  end\n";
    for (int i = 0; i < count; ++i) text += "  object P" + std::to_string(i) + ": TPeer\n    Value = 1\n  end\n";
    text += "end\n";
    TStringStream in(text), binary;
    ObjectTextToBinary(in, binary);
    binary.SetPosition(0);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TComponent> form(ReadComponent(binary));
    EXPECT_EQ(form->GetComponentCount(), count + 1);
    EXPECT_EQ(form->FindComponent("p" + std::to_string(count - 1)), form->GetComponent(count));
    auto* counter = dynamic_cast<TCounter*>(form->FindComponent("Counter"));
    EXPECT_EQ(counter->inserts, count);
    form.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double small = readAndFree(25000);
  const double large = readAndFree(100000);
  // Four times the components: about four times the time, far from the sixteen of a
  // quadratic cost; and a generous bound for a slow machine.
  EXPECT_LT(large, 12 * std::max(small, 0.01)) << small << " s for 25000, " << large << " s for 100000";
  EXPECT_LT(large, 30.0);
}

TEST(Component, NameRules) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Button1");
  EXPECT_EQ(owner.FindComponent("BUTTON1"), a);
  EXPECT_THROW(b->SetName("button1"), EComponentError);
  for (const char* bad : {"1abc", "a b", "a.b", "-", "\xC3\xA4"}) EXPECT_THROW(b->SetName(bad), EComponentError) << bad;
  a->SetName("BUTTON1");  // only the case changes
  EXPECT_EQ(a->GetName(), "BUTTON1");
  b->SetName("_x9");
  new TComponent(&owner);  // several unnamed components are fine
  new TComponent(&owner);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  try {
    b->SetName("BUTTON1");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message, "A component named BUTTON1 already exists");
  }
  // A named component cannot join an owner that already has that name.
  TComponent other(nullptr);
  auto* c = new TComponent(&other);
  c->SetName("_X9");
  EXPECT_THROW(owner.InsertComponent(c), EComponentError);
  EXPECT_EQ(c->GetOwner(), nullptr);
  delete c;
  EXPECT_THROW(owner.GetComponent(99), EListError);
}

TEST(Component, DesigningReachesOwnedComponents) {
  TComponent owner(nullptr);
  auto* child = new TComponent(&owner);
  owner.SetDesigning(true);
  EXPECT_TRUE(child->GetComponentState().Contains(csDesigning));
  owner.SetDesigning(false, false);
  EXPECT_FALSE(owner.GetComponentState().Contains(csDesigning));
  EXPECT_TRUE(child->GetComponentState().Contains(csDesigning));
  // A component made for a designed owner is designed from its construction on.
  auto* late = new TComponent(child);
  EXPECT_TRUE(late->GetComponentState().Contains(csDesigning));
  EXPECT_FALSE((new TComponent(&owner))->GetComponentState().Contains(csDesigning));
}

TEST(Component, AssignOfUnrelatedClassesIsRefused) {
  TSettings settings;
  TBlob blob;
  try {
    settings.Assign(&blob);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TBlob to a TSettings");
  }
  EXPECT_THROW(settings.Assign(nullptr), EConvertError);
  TSettings other;
  other.Level = 11;
  settings.Assign(&other);
  EXPECT_EQ(settings.Level, 11);
}

TEST(Component, ClassesAreFoundAndCreatedByName) {
  RegisterTestClasses();
  EXPECT_EQ(GetClass("tpeer"), TPeer::StaticClass());
  EXPECT_EQ(GetClass("TNothing"), nullptr);
  EXPECT_THROW(FindClass("TNothing"), EClassNotFound);
  TComponent owner(nullptr);
  TObject* made = FindClass("TEverything")->Create(&owner);
  auto* thing = dynamic_cast<TEverything*>(made);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->GetOwner(), &owner);
  EXPECT_EQ(thing->ClassName(), "TEverything");
  EXPECT_TRUE(thing->InheritsFrom(TComponent::StaticClass()));
  EXPECT_FALSE(thing->InheritsFrom(TPeer::StaticClass()));
  EXPECT_EQ(TEverything::StaticClass()->ClassParent(), TComponent::StaticClass());
  EXPECT_TRUE(TSettings::StaticClass()->CanCreate());
  EXPECT_THROW(TStream::StaticClass()->Create(), EConvertError);  // abstract
  // Registering again is fine; another class under a taken name is refused.
  RegisterClass(TPeer::StaticClass());
  EXPECT_THROW(RegisterClass(other::TPeer::StaticClass()), EConvertError);
}

TEST(Component, PropertyTableListsBaseFirstInDeclarationOrder) {
  std::vector<std::string> names;
  for (const TPropInfo* p : TEverything::StaticClass()->Properties()) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Flag", "Count", "Big", "Kind", "Options", "Caption", "Peer", "OnChange",
                                             "Settings", "Blob", "Wide", "ReadOnly"}));
  const TPropInfo* big = TEverything::StaticClass()->FindProperty("big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Min, 0);
  EXPECT_EQ(big->Max, 4294967295);
  EXPECT_FALSE(big->Default.has_value());
}

TEST(Component, FreeAndNilClearsTheReferenceFirst) {
  struct Probe {
    Probe** ref;
    bool* sawNull;
    ~Probe() { *sawNull = *ref == nullptr; }
  };
  bool sawNull = false;
  Probe* p = nullptr;
  p = new Probe{&p, &sawNull};
  FreeAndNil(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(sawNull);
  FreeAndNil(p);  // null is fine
}

}  // namespace

struct ITestAnswer : IUnknown {
  virtual int Answer() = 0;
};
KINETRA_INTERFACE_IID(ITestAnswer, "{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}");

namespace {

class TAnswering : public TComponent, public ITestAnswer {
  KINETRA_CLASS(TAnswering, TComponent)
  KINETRA_COMPONENT_UNKNOWN

 public:
  explicit TAnswering(TComponent* owner) : TComponent(owner) {}
  int Answer() override { return 42; }
};

HRESULT TAnswering::QueryInterface(REFIID iid, void** obj) {
  if (obj && iid == IID_ITestAnswer) {
    *obj = static_cast<ITestAnswer*>(this);
    return S_OK;
  }
  return TComponent::QueryInterface(iid, obj);
}

TEST(Component, InterfacesAreCountedWithoutOwning) {
  TComponent plain(nullptr);
  void* out = &plain;
  EXPECT_EQ(plain.QueryInterface(IID_ITestAnswer, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(plain.QueryInterface(IID_ITestAnswer, nullptr), E_POINTER);

  std::vector<std::string> log;
  auto* owner = new TTracked(nullptr, "owner", log);
  auto* answering = new TAnswering(owner);
  {
    ComPtr<ITestAnswer> held;
    ASSERT_EQ(answering->QueryInterface(IID_ITestAnswer, held.AsOut()), S_OK);
    EXPECT_EQ(held->Answer(), 42);
    ComPtr<ITestAnswer> copies[3] = {held, held, held};
    EXPECT_EQ(held->AddRef(), static_cast<ULONG>(-1));
    EXPECT_EQ(held->Release(), static_cast<ULONG>(-1));
  }
  // The last reference released freed nothing: the owner frees the component.
  EXPECT_EQ(answering->GetOwner(), owner);
  EXPECT_EQ(owner->GetComponentCount(), 1);
  delete owner;
}

}  // namespace
