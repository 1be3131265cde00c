// Shared pieces of the design tests: a designer that counts its modifications, components
// with a media type or a filter property that take part in graphs, and a script of input
// steps run from the event loop while a modal dialog is open.
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Kinetra/DSUtil/BaseFilter.h"
#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "designer/DesignIntf.h"
#include "vcl/Classes.h"
#include "win32/WinUser.h"

namespace design_test {

class TCountingDesigner : public IDesigner {
 public:
  void Modified() override { ++modified; }
  int modified = 0;
};

// A graph contributor that records the notifications it receives.
class TRecordingContributor : public TComponent, public IFilter {
  KINETRA_CLASS(TRecordingContributor, TComponent)
  KINETRA_COMPONENT_UNKNOWN

 public:
  explicit TRecordingContributor(TComponent* owner) : TComponent(owner) {}

  ComPtr<IBaseFilter> GetFilter() override { return nullptr; }
  std::string GetName() override { return TComponent::GetName(); }
  void NotifyFilter(TFilterOperation operation, LONG) override { operations.push_back(operation); }

  std::vector<TFilterOperation> operations;
};

inline HRESULT TRecordingContributor::QueryInterface(REFIID iid, void** obj) {
  if (obj && iid == IID_IFilter) {
    *obj = static_cast<IFilter*>(this);
    return S_OK;
  }
  return TComponent::QueryInterface(iid, obj);
}

// With a published media type, as the sample grabber has.
class TMediaTypeHolder : public TRecordingContributor {
  KINETRA_CLASS(TMediaTypeHolder, TRecordingContributor)

 public:
  explicit TMediaTypeHolder(TComponent* owner) : TRecordingContributor(owner) {}
  static void Published(TPropertyTable<TMediaTypeHolder>& t) { t.Object("MediaType", &TMediaTypeHolder::GetMediaType); }
  TMediaType* GetMediaType() { return &mediaType_; }

 private:
  TMediaType mediaType_;
};

// With a published filter property, on a component that is no TFilter.
class TBaseFilterHolder : public TRecordingContributor {
  KINETRA_CLASS(TBaseFilterHolder, TRecordingContributor)

 public:
  explicit TBaseFilterHolder(TComponent* owner) : TRecordingContributor(owner) {}
  static void Published(TPropertyTable<TBaseFilterHolder>& t) {
    t.Object("BaseFilter", &TBaseFilterHolder::GetBaseFilter);
  }
  TBaseFilter* GetBaseFilter() { return &baseFilter_; }

 private:
  TBaseFilter baseFilter_;
};

// Steps run in order from a polling timer: a step runs once its condition holds. A step
// that opens a modal loop (a click on OK that shows a message box) lets the next step run
// inside that loop.
class TInputScript {
 public:
  struct Step {
    std::function<bool()> Ready;
    std::function<void()> Run;
  };
  // giveUp runs once when the steps have not all run within a generous time-out (it closes
  // what is open, so that a failing test ends instead of waiting for input).
  TInputScript(std::vector<Step> steps, std::function<void()> giveUp)
      : steps_(std::move(steps)), giveUp_(std::move(giveUp)), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(10)) {
    Schedule();
  }
  ~TInputScript() { *alive_ = false; }
  bool Done() const { return next_ == steps_.size(); }

 private:
  // Each check has a timer of its own, armed before a step runs, so that the next check
  // fires inside a modal loop the step opens.
  void Schedule() {
    QTimer::singleShot(2, [this, alive = alive_] {
      if (!*alive || Done()) return;
      if (std::chrono::steady_clock::now() > deadline_) {
        if (giveUp_) std::exchange(giveUp_, nullptr)();
        return;
      }
      Schedule();
      if (steps_[next_].Ready()) steps_[next_++].Run();
    });
  }

  std::vector<Step> steps_;
  std::function<void()> giveUp_;
  std::chrono::steady_clock::time_point deadline_;
  size_t next_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline void ClickAt(HWND wnd, int x = 5, int y = 5) {
  SendMessage(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessage(wnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

inline void Key(HWND wnd, WPARAM key) { SendMessage(wnd, WM_KEYDOWN, key, 0); }

inline void TypeText(HWND wnd, const std::string& text) {
  for (char c : text) SendMessage(wnd, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 0);
}

}  // namespace design_test
