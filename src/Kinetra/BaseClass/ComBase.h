// The COM foundation of the filter framework: the counted base object, reference
// counting with aggregation, the framework lock, and the module-wide state that every
// filter module keeps for itself.
//
// Module-wide state. The framework's code lives in KinetraRT, but the factory list and
// the counts behind DllCanUnloadNow belong to each filter module (each shared object that
// is a filter server). Every module links the object library KinetraFilterModule, which
// holds one TBCModuleState and exports the four server entry points. The state is reached
// through KinetraThisModule(), a function of hidden visibility: each shared object (and
// KinetraRT itself, and a test executable) has its own definition, and a call binds to the
// definition of the object whose code makes it. The framework routes through it only from
// inline code, so the code of the module in which a construct is written decides:
//  - TBCBaseObject::operator new (inline) records, in a header in front of the object,
//    the state of the module whose new-expression allocates it and raises its count;
//    operator delete lowers the count recorded there, wherever it runs. Objects created
//    by a module's code count for that module, objects KinetraRT makes for itself count
//    for KinetraRT. Instances on the stack or inside other objects are not counted.
//  - TBCClassFactory's constructors (inline) enter the factory in the list of the module
//    that declares it; the factory's references and LockServer count for that module.
//  - TBCBaseObject::ObjectsActive (inline) reads the calling module's count.
//
// Threads: any thread may create and release objects; the counts change only by
// interlocked operations. Reference counts are interlocked.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "com/Unknown.h"
#include "win32/CriticalSection.h"
#include "win32/Interlocked.h"
#include "win32/ThreadAnnotations.h"

#define KINETRA_MODULE_LOCAL __attribute__((visibility("hidden")))

class TBCFilterTemplate;
class TBCClassFactory;

// The framework's state of one module. Fields are changed by interlocked operations only.
class TBCModuleState {
 public:
  // anchor: an address inside the module's code; it names the module's file.
  explicit TBCModuleState(const void* anchor);
  // Frees the template and with it every factory of the module.
  ~TBCModuleState();
  TBCModuleState(const TBCModuleState&) = delete;
  TBCModuleState& operator=(const TBCModuleState&) = delete;

  // Live framework objects allocated by the module plus outstanding LockServer(true).
  LONG ObjectsActive() const { return FObjectsActive; }
  // References handed out on all of the module's factories.
  LONG FactoryRefs() const { return FFactoryRefs; }
  LONG IncrementObjects() { return ++FObjectsActive; }
  LONG DecrementObjects() { return --FObjectsActive; }
  LONG IncrementFactoryRefs() { return ++FFactoryRefs; }
  LONG DecrementFactoryRefs() { return --FFactoryRefs; }

  // The module's factory template, created on first use (any thread).
  TBCFilterTemplate& Template();
  // The full path of the module's file (empty when it cannot be found).
  std::u16string ModuleFileName() const;

 private:
  const void* FAnchor;
  std::atomic<LONG> FObjectsActive{0};
  std::atomic<LONG> FFactoryRefs{0};
  std::once_flag FTemplateOnce;
  std::unique_ptr<TBCFilterTemplate> FTemplate;
};

namespace kinetra {
// The state of the module whose code calls this (see above).
KINETRA_MODULE_LOCAL TBCModuleState& KinetraThisModule();
}  // namespace kinetra

// The root of the framework's objects: a name for diagnostics and the module's life count.
// Framework objects that count are created with new (the count lives in the allocation).
class TBCBaseObject {
 public:
  explicit TBCBaseObject(std::string name) : FObjectName(std::move(name)) {}
  virtual ~TBCBaseObject() = default;
  TBCBaseObject(const TBCBaseObject&) = delete;
  TBCBaseObject& operator=(const TBCBaseObject&) = delete;

  // The calling module's active object count.
  KINETRA_MODULE_LOCAL static LONG ObjectsActive() { return kinetra::KinetraThisModule().ObjectsActive(); }

  KINETRA_MODULE_LOCAL static void* operator new(size_t size) {
    return AllocateCounted(size, kinetra::KinetraThisModule());
  }
  static void operator delete(void* block) noexcept { ReleaseCounted(block); }

  // The module that allocated this object. Only for objects created with new, and only
  // once their construction has completed.
  TBCModuleState& AllocatingModule() const;

  const std::string FObjectName;

 private:
  static void* AllocateCounted(size_t size, TBCModuleState& module);
  static void ReleaseCounted(void* block) noexcept;
};

class TBCUnknown;

// The creation function standing for a class reference: a class T that the factory
// creates has a constructor T(TBCClassFactory* factory, IUnknown* controller), and
// CreateFromFactory<T> is its virtual constructor.
using TBCComClass = TBCUnknown* (*)(TBCClassFactory* factory, IUnknown* controller);

// Reference counting with aggregation. The object's identity is NonDelegatingUnknown(),
// bound to the three NonDelegating operations; every other interface a descendant
// implements binds its IUnknown part to the delegating QueryInterface/AddRef/Release
// below (TBC_DELEGATING_UNKNOWN does that), which go to the outer object when the object
// is aggregated. The count starts at 0: the creator's first query gives the first
// reference, the last NonDelegatingRelease destroys the object.
class TBCUnknown : public TBCBaseObject {
 public:
  TBCUnknown(std::string name, IUnknown* owner);
  // The factory-made form: the factory's friendly name and controller as owner.
  TBCUnknown(TBCClassFactory* factory, IUnknown* controller);

  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
  virtual ULONG NonDelegatingAddRef();
  virtual ULONG NonDelegatingRelease();

  HRESULT QueryInterface(REFIID riid, void** ppv);
  ULONG AddRef();
  ULONG Release();

  // The non-delegating IUnknown: the object's own identity.
  IUnknown* NonDelegatingUnknown() { return &FIdentity; }
  // The owner with a new reference, or null when not aggregated.
  IUnknown* GetOwner() const;

  LONG RefCount() const { return FRefCount; }

 protected:
  // Hands out p (an interface of this object) with a new reference through it.
  template <class I>
  static HRESULT GetInterface(I* p, void** ppv) {
    p->AddRef();
    *ppv = p;
    return S_OK;
  }

  std::atomic<LONG> FRefCount{0};
  IUnknown* const FOwner;

 private:
  struct TIdentity final : IUnknown {
    explicit TIdentity(TBCUnknown* o) : object(o) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return object->NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return object->NonDelegatingAddRef(); }
    ULONG Release() override { return object->NonDelegatingRelease(); }
    TBCUnknown* const object;
  };
  TIdentity FIdentity{this};
};

// The virtual constructor of a class T; compiled into the module that names T, so the
// object counts for that module.
template <class T>
KINETRA_MODULE_LOCAL TBCUnknown* CreateFromFactory(TBCClassFactory* factory, IUnknown* controller) {
  return new T(factory, controller);
}

// Binds the IUnknown part of every interface of a TBCUnknown descendant to the
// delegating operations. Put it in the public section of each class that adds interfaces.
#define TBC_DELEGATING_UNKNOWN                                                                          \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return TBCUnknown::QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return TBCUnknown::AddRef(); }                                              \
  ULONG Release() override { return TBCUnknown::Release(); }

// The framework lock: one recursive critical section. No owner is recorded, so
// CritCheckIn and CritCheckOut check nothing.
class KINETRA_CAPABILITY("mutex") TBCCritSec {
 public:
  TBCCritSec() { InitializeCriticalSection(&FSection); }
  ~TBCCritSec() { DeleteCriticalSection(&FSection); }
  TBCCritSec(const TBCCritSec&) = delete;
  TBCCritSec& operator=(const TBCCritSec&) = delete;

  void Lock() KINETRA_ACQUIRE() { EnterCriticalSection(&FSection); }
  void UnLock() KINETRA_RELEASE() { LeaveCriticalSection(&FSection); }
  bool CritCheckIn() const { return true; }
  bool CritCheckOut() const { return false; }

 private:
  CRITICAL_SECTION FSection;
};

namespace kinetra {
// Holds a TBCCritSec for a scope.
class KINETRA_SCOPED_CAPABILITY TBCAutoLock {
 public:
  explicit TBCAutoLock(TBCCritSec* lock) KINETRA_ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
  ~TBCAutoLock() KINETRA_RELEASE() { lock_->UnLock(); }
  TBCAutoLock(const TBCAutoLock&) = delete;
  TBCAutoLock& operator=(const TBCAutoLock&) = delete;

 private:
  TBCCritSec* lock_;
};
}  // namespace kinetra
