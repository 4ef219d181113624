// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll in the
// loader's tests: it records how the loader called it and answers the
// completion handler with E_ABORT and no environment.
#include <windows.h>

#include <WebView2.h>

#include <string>

namespace {
std::wstring g_user_data_folder;
int g_calls = 0;
int g_runtime_type = -1;
}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  ++g_calls;
  g_runtime_type = runtime_type;
  g_user_data_folder = user_data_folder != nullptr ? user_data_folder : L"";
  if (done != nullptr) done->Invoke(E_ABORT, nullptr);
  return S_OK;
}

// What the last call passed, for the test.
extern "C" __declspec(dllexport) int standin_calls() { return g_calls; }
extern "C" __declspec(dllexport) int standin_runtime_type() { return g_runtime_type; }
extern "C" __declspec(dllexport) const wchar_t* standin_user_data_folder() { return g_user_data_folder.c_str(); }
