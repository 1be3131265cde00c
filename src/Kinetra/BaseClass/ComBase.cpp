/*
 * Keeps the counts that decide how long objects live and when their module is idle. Allocation
 * puts a header with the module state in front of each object, and the delete operator finds the
 * count to lower through it. TBCUnknown sends plain interface calls to the owner if there is one,
 * otherwise through FIdentity to the NonDelegating operations, which count references and destroy
 * the object at zero.
 */
#include "Kinetra/BaseClass/ComBase.h"

#include <cstddef>
#include <new>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "win32/Module.h"

// ---- TBCModuleState -------------------------------------------------------------------

TBCModuleState::TBCModuleState(const void* anchor) : FAnchor(anchor) {}

// Defined here because destroying FTemplate needs the complete TBCFilterTemplate, which the header
// only declares.
TBCModuleState::~TBCModuleState() = default;

TBCFilterTemplate& TBCModuleState::Template() {
  std::call_once(FTemplateOnce, [this] { FTemplate = std::make_unique<TBCFilterTemplate>(); });
  return *FTemplate;
}

std::u16string TBCModuleState::ModuleFileName() const {
  HMODULE module = GetModuleHandleFromAddress(FAnchor);
  if (!module) return {};
  WCHAR path[4096];
  const DWORD length = GetModuleFileName(module, path, static_cast<DWORD>(std::size(path)));
  // A length equal to the buffer size means the path was cut off, so at most 4095 characters are
  // accepted and a truncated path is never returned.
  if (length == 0 || length >= std::size(path)) return {};
  return std::u16string(path, length);
}

// ---- TBCBaseObject --------------------------------------------------------------------

namespace {

// The header in front of every counted object: the module it counts for. Its size keeps
// the object at the allocator's fundamental alignment.
struct alignas(std::max_align_t) CountHeader {
  TBCModuleState* module;
};

}  // namespace

void* TBCBaseObject::AllocateCounted(size_t size, TBCModuleState& module) {
  void* block = ::operator new(sizeof(CountHeader) + size);
  auto* header = new (block) CountHeader{&module};
  // Raised only once the allocation has succeeded, so a throwing operator new leaves the count
  // alone. If the constructor throws later, the class's operator delete lowers it again.
  module.IncrementObjects();
  return header + 1;
}

void TBCBaseObject::ReleaseCounted(void* block) noexcept {
  if (!block) return;
  CountHeader* header = static_cast<CountHeader*>(block) - 1;
  // Read before the free, because the header is part of the block being released.
  TBCModuleState* module = header->module;
  ::operator delete(header);
  module->DecrementObjects();
}

TBCModuleState& TBCBaseObject::AllocatingModule() const {
  // The cast to void yields the start of the most derived object, the address AllocateCounted
  // returned, even when this base lies at an offset inside it. The header sits just before that.
  const auto* object = static_cast<const CountHeader*>(dynamic_cast<const void*>(this));
  return *(object - 1)->module;
}

// ---- TBCUnknown -----------------------------------------------------------------------

TBCUnknown::TBCUnknown(std::string name, IUnknown* owner) : TBCBaseObject(std::move(name)), FOwner(owner) {}

TBCUnknown::TBCUnknown(TBCClassFactory* factory, IUnknown* controller) : TBCUnknown(factory->FName, controller) {}

HRESULT TBCUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The reference is taken through FIdentity and so reaches the virtual NonDelegatingAddRef, which
  // a descendant may redirect.
  if (riid == IID_IUnknown) return GetInterface(NonDelegatingUnknown(), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TBCUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++FRefCount); }

ULONG TBCUnknown::NonDelegatingRelease() {
  // The local copy is what gets returned, as FRefCount no longer exists after the delete.
  const LONG left = --FRefCount;
  if (left == 0) {
    // A destructor that takes and gives back references on the object itself must not
    // bring the count to 0 a second time.
    FRefCount = 1;
    delete this;
  }
  return static_cast<ULONG>(left);
}

HRESULT TBCUnknown::QueryInterface(REFIID riid, void** ppv) {
  return FOwner ? FOwner->QueryInterface(riid, ppv) : FIdentity.QueryInterface(riid, ppv);
}

ULONG TBCUnknown::AddRef() { return FOwner ? FOwner->AddRef() : FIdentity.AddRef(); }

ULONG TBCUnknown::Release() { return FOwner ? FOwner->Release() : FIdentity.Release(); }

IUnknown* TBCUnknown::GetOwner() const {
  // FOwner itself is stored without a reference; the one added here belongs to the caller, who
  // must release it.
  if (FOwner) FOwner->AddRef();
  return FOwner;
}
