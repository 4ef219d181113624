// A task bar for the host's tables: an in-process COM server that the test
// prefix registers for CLSID_TaskbarList in place of Wine's, recording every
// call the program makes on it, one line each, to the file that
// MIVORA_TASKBAR_LOG names:
//   HrInit
//   SetProgressState <hwnd> <TBPFLAG>
//   SetProgressValue <hwnd> <completed> <total>
//   <method> <hwnd>            (any other method)
// Wine keeps no task bar state that a test could read back; this keeps what
// the program hands over.
#include <windows.h>

#include <shobjidl.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace {

// Goes up and down with the construction and destruction of each Taskbar, so DllCanUnloadNow can
// tell whether one is still alive.
std::atomic<ULONG> g_objects{0};

// Opens, appends and closes on every call, so no handle stays open between calls. Any failure is
// dropped silently, and the COM method still reports S_OK to the program.
void record(const std::string& line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"MIVORA_TASKBAR_LOG", path, MAX_PATH);
  // Zero means the variable is unset or empty. A value that does not fit makes the call return the
  // size it needs, so the longest usable path is 259 characters.
  if (length == 0 || length >= MAX_PATH) return;
  // Append access without general write access puts every write at the end of the file. The
  // sharing flags let a test read the log, or another process add to it, meanwhile.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // The newline joins the text first so that the line goes out in a single write.
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// The handle as a decimal number: a window 0x20 is logged as 32, a null one as 0.
std::string handle(HWND window) { return std::to_string(reinterpret_cast<std::uintptr_t>(window)); }

class Taskbar final : public ITaskbarList3 {
 public:
  Taskbar() { ++g_objects; }
  ~Taskbar() { --g_objects; }

  // The four interfaces form one inheritance chain, so a single pointer answers for each of them.
  // Any other id, ITaskbarList4 included, gets null and E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITaskbarList) || IsEqualIID(iid, IID_ITaskbarList2) ||
        IsEqualIID(iid, IID_ITaskbarList3)) {
      *out = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone after the delete. The atomic decrement
    // lets just one caller see zero.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE HrInit() override {
    record("HrInit");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddTab(HWND w) override { return other("AddTab", w); }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND w) override { return other("DeleteTab", w); }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND w) override { return other("ActivateTab", w); }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND w) override { return other("SetActiveAlt", w); }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND w, WINBOOL) override { return other("MarkFullscreenWindow", w); }
  // With 3 of 10 done on window 0x20, the line reads "SetProgressValue 32 3 10".
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND w, ULONGLONG completed, ULONGLONG total) override {
    record("SetProgressValue " + handle(w) + " " + std::to_string(completed) + " " + std::to_string(total));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND w, TBPFLAG state) override {
    // The flag is written as its number, so TBPF_NORMAL appears as 2.
    record("SetProgressState " + handle(w) + " " + std::to_string(static_cast<int>(state)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND w, HWND) override { return other("RegisterTab", w); }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND w) override { return other("UnregisterTab", w); }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND w, HWND) override { return other("SetTabOrder", w); }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND w, HWND, DWORD) override { return other("SetTabActive", w); }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND w, UINT, LPTHUMBBUTTON) override { return other("ThumbBarAddButtons", w); }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND w, UINT, LPTHUMBBUTTON) override {
    return other("ThumbBarUpdateButtons", w);
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND w, HIMAGELIST) override { return other("ThumbBarSetImageList", w); }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND w, HICON, LPCWSTR) override { return other("SetOverlayIcon", w); }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND w, LPCWSTR) override { return other("SetThumbnailTooltip", w); }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND w, RECT*) override { return other("SetThumbnailClip", w); }

 private:
  // Shared by the methods of which only the name and first window are logged; their remaining
  // arguments are dropped.
  HRESULT other(const char* name, HWND w) {
    record(std::string(name) + " " + handle(w));
    return S_OK;
  }
  // Starts at one, the creator's own reference, which CreateInstance gives back.
  std::atomic<ULONG> refs_{1};
};

// Its one instance is static, so the reference counts are fixed numbers and Release never deletes.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The new object starts at one reference. If the interface is found, the count goes to 2 and
  // back to 1, which is the caller's; if not, Release takes it to 0 and deletes the object.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* taskbar = new Taskbar;
    const HRESULT result = taskbar->QueryInterface(iid, out);
    taskbar->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualCLSID(clsid, CLSID_TaskbarList)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
