#pragma once

// The little COM the host needs without WRL (mingw-w64 has no
// wrl/implements.h): an owning interface pointer, and handler objects that
// implement WebView2's completion and event interfaces around a callable.

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

namespace mivora::shell {

// Holds one reference to a COM object and releases it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }

  // Takes over a reference that the caller owns (as a creating call hands out).
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own (as for an argument of a callback).
  static Ref share(T* p) {
    if (p != nullptr) p->AddRef();
    return adopt(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a new reference; releases the old one first.
  T** put() {
    *this = Ref();
    return &p_;
  }

  // The object's interface `U` with its IID, or an empty Ref when it has none.
  template <typename U>
  Ref<U> query(const IID& iid) const {
    Ref<U> out;
    if (p_ != nullptr && FAILED(p_->QueryInterface(iid, reinterpret_cast<void**>(out.put())))) return Ref<U>();
    return out;
  }

 private:
  T* p_ = nullptr;
};

// Told of an exception that reached a handler's Invoke (the program ends on
// its fatal path); set once at start-up. No exception crosses into the runtime.
inline void (*g_handler_failed)(const char* what) = nullptr;

// A WebView2 handler interface (one Invoke method) implemented by a callable
// taking the same arguments. The IID is passed in: mingw-w64 compiles
// __uuidof for these interfaces but cannot link it.
template <typename Interface, typename Signature = decltype(&Interface::Invoke)>
class Handler;

template <typename Interface, typename Class, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (const std::exception& e) {
      if (g_handler_failed != nullptr) g_handler_failed(e.what());
    } catch (...) {
      if (g_handler_failed != nullptr) g_handler_failed("an unknown exception");
    }
    return S_OK;
  }

 private:
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// A new handler, owned by the returned Ref; pass .get() to the registering call.
template <typename Interface, typename Fn>
Ref<Interface> handler(const IID& iid, Fn&& fn) {
  return Ref<Interface>::adopt(new Handler<Interface>(iid, std::forward<Fn>(fn)));
}

}  // namespace mivora::shell
