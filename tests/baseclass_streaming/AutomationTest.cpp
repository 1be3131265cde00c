// Automation base objects: names and dispatch identifiers resolve through the media
// control type library, and Invoke reaches the descendant's methods.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Kinetra/BaseClass/AutoObjects.h"
#include "win32/Synch.h"
#include "win32/Thread.h"

namespace {

// Drives media position, control and event objects through IDispatch, the way a late-bound caller
// would. The descendants override the pure interface methods with small stubs that store or return
// known values, so each test can compare what went through Invoke with what the stub saw. Held
// creates an object and keeps it alive through its dual interface, and IdOf turns a member name
// into the dispatch identifier that Invoke needs. The tests then cover type info lookup, name
// resolution, property and method calls, error codes, by-reference arguments and concurrent use of
// the cached type info.
class TestPosition : public TBCMediaPosition {
 public:
  TestPosition() : TBCMediaPosition("test position", nullptr) {}

  HRESULT get_Duration(REFTIME* length) override {
    *length = 12.5;
    return S_OK;
  }
  HRESULT put_CurrentPosition(REFTIME time) override {
    current = time;
    return S_OK;
  }
  HRESULT get_CurrentPosition(REFTIME* time) override {
    *time = current;
    return S_OK;
  }
  HRESULT get_StopTime(REFTIME*) override { return E_NOTIMPL; }
  // Fails with a distinctive code, which InvokeFailures expects to find again in the scode of the
  // exception.
  HRESULT put_StopTime(REFTIME) override { return VFW_E_WRONG_STATE; }
  HRESULT get_PrerollTime(REFTIME*) override { return E_NOTIMPL; }
  HRESULT put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
  HRESULT put_Rate(double rate) override {
    this->rate = rate;
    return S_OK;
  }
  HRESULT get_Rate(double* rate) override {
    *rate = this->rate;
    return S_OK;
  }
  HRESULT CanSeekForward(LONG* canSeek) override {
    *canSeek = OATRUE;
    return S_OK;
  }
  HRESULT CanSeekBackward(LONG* canSeek) override {
    *canSeek = OAFALSE;
    return S_OK;
  }

  // Automation's true is -1, with all bits set, so a caller reading CanSeekForward's result sees
  // -1 and not 1.
  static constexpr LONG OATRUE = -1, OAFALSE = 0;
  double current = 0, rate = 1;
};

class TestControl : public TBCMediaControl {
 public:
  TestControl() : TBCMediaControl("test control", nullptr) {}
  HRESULT Run() override { return ++runs, S_OK; }
  HRESULT Pause() override { return S_FALSE; }
  HRESULT Stop() override { return S_OK; }
  // Echoes the timeout as the state, so one call shows both that the input arrived and that the
  // output came back.
  HRESULT GetState(LONG timeout, OAFilterState* state) override {
    *state = timeout;
    return S_OK;
  }
  HRESULT RenderFile(BSTR fileName) override {
    // Copies the text, because the caller frees its BSTR after the call; a null name is stored as
    // an empty string.
    rendered = fileName ? std::u16string(fileName) : std::u16string();
    return S_OK;
  }
  HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT StopWhenReady() override { return S_OK; }
  int runs = 0;
  std::u16string rendered;
};

class TestEvent : public TBCMediaEvent {
 public:
  TestEvent() : TBCMediaEvent("test event", nullptr) {}
  // The handle value needs more than 32 bits, so cutting it to a LONG on the way out would change
  // it.
  HRESULT GetEventHandle(OAEVENT* event) override {
    *event = static_cast<OAEVENT>(0x123456789A);
    return S_OK;
  }
  // Accepts only a zero timeout. The first parameter uses both halves of a 64-bit value and the
  // second is negative, so truncation or a lost sign would show in the test.
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override {
    if (timeout != 0) return E_ABORT;
    *code = 1;
    *param1 = static_cast<LONG_PTR>(0x7FFFFFFF00000001);
    *param2 = -2;
    return S_OK;
  }
  HRESULT WaitForCompletion(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT CancelDefaultHandling(LONG) override { return E_NOTIMPL; }
  HRESULT RestoreDefaultHandling(LONG) override { return E_NOTIMPL; }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
};

// An object held through its dual interface.
template <class T, class I>
struct Held {
  // The interface pointer owns the reference and object is a plain pointer beside it, valid only
  // while itf holds on. The non-delegating query asks the object itself rather than any outer
  // unknown.
  Held() : object(new T) { object->NonDelegatingQueryInterface(IidOf<I>(), itf.AsOut()); }
  T* object;
  ComPtr<I> itf;
};

// Resolves one member name. A failed lookup is recorded by EXPECT_EQ but does not stop the test,
// so the caller goes on with whatever identifier was written.
DISPID IdOf(IDispatch* d, const char16_t* name) {
  // GetIDsOfNames takes non-const strings, hence the cast on a literal that must not be written
  // to.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << "name";
  return id;
}

TEST(AutomationTest, TypeInfoCountIndexAndCache) {
  Held<TestPosition, IMediaPosition> p;
  UINT count = 0;
  EXPECT_EQ(p.itf->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(p.itf->GetTypeInfoCount(nullptr), E_POINTER);
  ComPtr<ITypeInfo> info, again;
  // With a count of 1 the only valid index is 0, so index 1 is refused and the out pointer stays
  // null.
  EXPECT_EQ(p.itf->GetTypeInfo(1, 0, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_FALSE(info);
  ASSERT_EQ(p.itf->GetTypeInfo(0, 0, &info), S_OK);
  ASSERT_EQ(p.itf->GetTypeInfo(0, 0, &again), S_OK);
  EXPECT_EQ(info.Get(), again.Get());  // cached, not loaded again
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(p.itf->QueryInterface(IID_IDispatch, dispatch.AsOut()), S_OK);
  // COM identity is compared through IUnknown, since two interface pointers to one object may
  // differ in value.
  EXPECT_TRUE(IsSameObject(dispatch.Get(), p.itf.Get()));
}

TEST(AutomationTest, NamesResolveCaseInsensitivelyToStableIds) {
  Held<TestPosition, IMediaPosition> p;
  const DISPID current = IdOf(p.itf.Get(), u"CurrentPosition");
  EXPECT_EQ(IdOf(p.itf.Get(), u"currentposition"), current);
  // Guards against a lookup that gives the same identifier to different names, which the
  // comparison above would not notice.
  EXPECT_NE(IdOf(p.itf.Get(), u"Duration"), current);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"NoSuchMember")};
  DISPID id = 0;
  EXPECT_EQ(p.itf->GetIDsOfNames(GUID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST(AutomationTest, InvokeReachesPropertiesAndMethods) {
  Held<TestPosition, IMediaPosition> p;
  const DISPID current = IdOf(p.itf.Get(), u"CurrentPosition");

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;  // converted to the parameter's type
  value.lVal = 7;
  // A property put passes its new value as a named argument with this reserved identifier; that is
  // why the DISPPARAMS below counts one argument and one named argument.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  EXPECT_EQ(p.itf->Invoke(current, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  // The integer 7 reached the double parameter as 7.0, so the conversion happened before the
  // method was called.
  EXPECT_EQ(p.object->current, 7.0);

  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(p.itf->Invoke(current, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 7.0);

  // A method with its out parameter as the result, and passed by reference.
  const DISPID forward = IdOf(p.itf.Get(), u"CanSeekForward");
  // The caller supplies no argument: the LONG out parameter is left out and its value arrives in
  // result instead.
  EXPECT_EQ(p.itf->Invoke(forward, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, -1);
  // Starts at a value that CanSeekBackward does not write, so the 0 checked below must have come
  // from the call.
  LONG can = 5;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_I4;
  byRef.byref = &can;
  DISPPARAMS one{&byRef, nullptr, 1, 0};
  EXPECT_EQ(p.itf->Invoke(IdOf(p.itf.Get(), u"CanSeekBackward"), GUID_NULL, 0, DISPATCH_METHOD, &one, nullptr,
                          nullptr, nullptr),
            S_OK);
  EXPECT_EQ(can, 0);
}

TEST(AutomationTest, InvokeFailures) {
  Held<TestPosition, IMediaPosition> p;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  const DISPID rate = IdOf(p.itf.Get(), u"Rate");
  // The interface identifier argument of Invoke is reserved and has to be GUID_NULL; even the
  // object's own interface identifier is refused.
  EXPECT_EQ(p.itf->Invoke(rate, IID_IMediaPosition, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(p.itf->Invoke(0x12345, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // A property put without its value.
  EXPECT_EQ(p.itf->Invoke(rate, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // A value that does not convert.
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"not a number");
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&text, &named, 1, 1};
  // Preset to an index that cannot occur with one argument, so the 0 checked below proves that the
  // failing argument was reported.
  UINT argErr = 99;
  EXPECT_EQ(p.itf->Invoke(rate, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  // The caller owns its arguments, so the BSTR is freed here after Invoke has returned.
  VariantClear(&text);
  // The member's own failure comes back as an exception carrying its code.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R8;
  value.dblVal = 1;
  DISPPARAMS stop{&value, &named, 1, 1};
  EXCEPINFO exception{};
  // Two codes are at work: Invoke itself returns DISP_E_EXCEPTION, while the code returned by
  // put_StopTime travels in the scode field.
  EXPECT_EQ(p.itf->Invoke(IdOf(p.itf.Get(), u"StopTime"), GUID_NULL, 0, DISPATCH_PROPERTYPUT, &stop, nullptr,
                          &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, VFW_E_WRONG_STATE);
}

TEST(AutomationTest, MediaControlMethodsWithTextAndResults) {
  Held<TestControl, IMediaControl> c;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(c.itf->Invoke(IdOf(c.itf.Get(), u"Run"), GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(c.object->runs, 1);
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(u"clip.avi");
  DISPPARAMS one{&name, nullptr, 1, 0};
  EXPECT_EQ(c.itf->Invoke(IdOf(c.itf.Get(), u"RenderFile"), GUID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr,
                          nullptr),
            S_OK);
  EXPECT_EQ(c.object->rendered, u"clip.avi");
  VariantClear(&name);
  VARIANT timeout, state;
  VariantInit(&timeout);
  VariantInit(&state);
  timeout.vt = VT_I4;
  timeout.lVal = 2;
  // Only the timeout is passed, although GetState has two parameters. The missing out parameter is
  // the one returned through state, and since the stub echoes the timeout, 2 goes in and 2 comes
  // out.
  DISPPARAMS getState{&timeout, nullptr, 1, 0};
  EXPECT_EQ(c.itf->Invoke(IdOf(c.itf.Get(), u"GetState"), GUID_NULL, 0, DISPATCH_METHOD, &getState, &state, nullptr,
                          nullptr),
            S_OK);
  EXPECT_EQ(state.vt, VT_I4);
  EXPECT_EQ(state.lVal, 2);
}

TEST(AutomationTest, MediaEventOutParametersByReferenceKeepPointerSizedValues) {
  Held<TestEvent, IMediaEvent> e;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // DISPPARAMS holds arguments last to first, so for four parameters the first one, code, sits at
  // index 3 and the last one, timeout, at index 0.
  VARIANT args[4];
  for (VARIANT& v : args) VariantInit(&v);
  // Reverse order: timeout, param2, param1, code.
  args[0].vt = VT_I4;
  args[0].lVal = 0;
  // The referenced variables are LONG_PTR, 64 bits wide here, so the type must be VT_I8 to match
  // the storage that byref points to.
  args[1].vt = VT_BYREF | VT_I8;
  args[1].byref = &p2;
  args[2].vt = VT_BYREF | VT_I8;
  args[2].byref = &p1;
  args[3].vt = VT_BYREF | VT_I4;
  args[3].byref = &code;
  DISPPARAMS params{args, nullptr, 4, 0};
  const DISPID getEvent = IdOf(e.itf.Get(), u"GetEvent");
  EXPECT_EQ(e.itf->Invoke(getEvent, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(p1, static_cast<LONG_PTR>(0x7FFFFFFF00000001));
  EXPECT_EQ(p2, -2);
  // A by-reference argument of the wrong type is refused and named.
  args[2].vt = VT_BYREF | VT_I4;
  UINT argErr = 99;
  EXPECT_EQ(e.itf->Invoke(getEvent, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 2u);
  VARIANT handle;
  VariantInit(&handle);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(e.itf->Invoke(IdOf(e.itf.Get(), u"GetEventHandle"), GUID_NULL, 0, DISPATCH_METHOD, &none, &handle,
                          nullptr, nullptr),
            S_OK);
  EXPECT_EQ(handle.vt, VT_I8);
  EXPECT_EQ(handle.llVal, 0x123456789A);
}

// Eight threads ask for the type info at the same moment, fifty times each, and all must end up
// with the same pointer.
TEST(AutomationTest, ConcurrentGetTypeInfoSharesOneCachedInfo) {
  constexpr int Threads = 8;
  Held<TestPosition, IMediaPosition> p;
  struct Shared {
    IMediaPosition* itf;
    HANDLE go;
    ITypeInfo* seen[Threads] = {};
    std::atomic<int> next{0};
  } shared{p.itf.Get(), CreateEvent(nullptr, TRUE, FALSE, nullptr)};
  auto body = [](LPVOID param) -> DWORD {
    auto* s = static_cast<Shared*>(param);
    // The atomic increment gives each thread its own slot in seen, so the slots need no lock.
    const int me = s->next++;
    WaitForSingleObject(s->go, INFINITE);
    ITypeInfo* info = nullptr;
    for (int i = 0; i < 50; ++i) {
      // Drops the reference from the previous round before the pointer is overwritten. After fifty
      // rounds one reference per thread is left.
      if (info) info->Release();
      if (FAILED(s->itf->GetTypeInfo(0, 0, &info))) return 1;
    }
    s->seen[me] = info;  // keeps its last reference
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < Threads; ++i) threads.push_back(CreateThread(nullptr, 0, body, &shared, 0, nullptr));
  SetEvent(shared.go);
  for (HANDLE t : threads) {
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    // Preset to a code the thread body does not return, so a failed GetExitCodeThread cannot pass
    // for success.
    DWORD code = 9;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  // The threads' references are still held during the comparison, so equal pointers mean one live
  // object and not a freed address used again.
  for (ITypeInfo* info : shared.seen) {
    EXPECT_EQ(info, shared.seen[0]);
    if (info) info->Release();
  }
  CloseHandle(shared.go);
}

}  // namespace
