#pragma once
// Libraries loaded on first use rather than linked, so a machine without
// them still runs every command that does not need them. A library is opened
// once and never closed: its handles and threads may outlive any owner.

namespace pl::shared_lib {

class Symbols {
 public:
  // How the functions are found: in the library alone, or as a linked
  // library's would be, so that one preloaded in front of it (a test double
  // such as pam_wrapper) still stands in for it.
  enum class Scope { library, global };

  // Opens the library by its versioned file name ("libcurl.so.4").
  explicit Symbols(const char* soname, Scope scope = Scope::library);

  // Fills `slot` with the named function; a missing one leaves the set
  // incomplete.
  template <class F>
  void take(const char* name, F& slot) {
    slot = reinterpret_cast<F>(find(name));
    complete_ = complete_ && slot != nullptr;
  }

  // True when the library opened and every function taken was found: a
  // table is used whole or not at all.
  bool complete() const { return complete_; }

 private:
  void* find(const char* name) const;

  void* handle_ = nullptr;
  Scope scope_ = Scope::library;
  bool complete_ = false;
};

}  // namespace pl::shared_lib
