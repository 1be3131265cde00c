#include "com/PlatformClasses.h"

#include <iterator>

namespace kinetra {
namespace {

struct PlatformClass {
  GUID clsid;
  const char* library;
};

// The media runtime's built-in classes (see the registrations in platform/dshow).
constexpr PlatformClass kPlatformClasses[] = {
    {MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}"), "libkinetra_dshow.so"},  // filter graph
    {MakeGuid("{E436EBB8-524F-11CE-9F53-0020AF0BA770}"), "libkinetra_dshow.so"},  // graph without a thread
    {MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}"), "libkinetra_dshow.so"},  // capture graph builder
    {MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}"), "libkinetra_dshow.so"},  // device enumerator
    {MakeGuid("{4315D437-5B8C-11D0-BD3B-00A0C911CE86}"), "libkinetra_dshow.so"},  // device moniker
    {MakeGuid("{E436EBB2-524F-11CE-9F53-0020AF0BA770}"), "libkinetra_dshow.so"},  // filter mapper
    {MakeGuid("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"), "libkinetra_dshow.so"},  // filter mapper 2
    {MakeGuid("{E436EBB1-524F-11CE-9F53-0020AF0BA770}"), "libkinetra_dshow.so"},  // system clock
    {MakeGuid("{1E651CC0-B199-11D0-8212-00C04FC32C45}"), "libkinetra_dshow.so"},  // memory allocator
    {MakeGuid("{65BD0711-24D2-4FF7-9324-ED2E5D3ABAFA}"), "libkinetra_dshow.so"},  // media detector
    {MakeGuid("{A65B8071-3BFE-4213-9A5B-491DA4461CA7}"), "libkinetra_dshow.so"},  // diagnostics provider
};

}  // namespace

const char* PlatformLibraryOfClass(REFCLSID clsid) {
  for (const PlatformClass& c : kPlatformClasses)
    if (c.clsid == clsid) return c.library;
  return nullptr;
}

}  // namespace kinetra
