#pragma once
// The library and product documents: "library.json", each product's
// documents and the global documents, every change one locked operation.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pl/base/error.hpp"
#include "pl/base/locked.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/lock.hpp"
#include "pl/store/names.hpp"

namespace pl::store {

namespace fs = std::filesystem;

// The content of "library.json".
struct Library {
  std::vector<model::Product> products;
};

namespace detail {
// What an operation gives back for a function returning R: R itself when it is
// a Result or Status, else Result<R> (Status for void).
template <class R>
struct AsResult {
  using type = Result<R>;
};
template <>
struct AsResult<void> {
  using type = Status;
};
template <class X>
struct AsResult<std::expected<X, Error>> {
  using type = std::expected<X, Error>;
};
template <class F, class... A>
using ResultOf = typename AsResult<std::invoke_result_t<F, A...>>::type;

template <class F, class... A>
ResultOf<F&, A&...> call_as_result(F& f, A&... a) {
  using R = std::invoke_result_t<F&, A&...>;
  if constexpr (std::is_void_v<R>) {
    f(a...);
    return ok();
  } else {
    return f(a...);
  }
}
}  // namespace detail

// The data store on disk. Nothing is cached: every read goes to the disk, so
// the other program's changes are seen at the next read. Shared by the threads
// of a process; not copyable.
//
// Locks: the in-process lock first, then "library.lock", for the library;
// "docs.lock" alone for changes of product documents. Every read-modify-write
// of the library or of a product happens under them (update_library,
// update_product, update_doc), so no process loses another's change.
class Store {
 public:
  // Creates the root folder with its ancestors and removes the temporary
  // files killed writes left in it and in the products' folders; reads and
  // writes no document.
  static Result<Store> open(fs::path root);
  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const fs::path& root() const { return root_; }
  fs::path library_path() const { return root_ / "library.json"; }

  // The library as stored (empty when there is no file). Takes no lock; a
  // damaged file is recovered under "library.lock", so a thread that holds
  // that lock uses load_locked instead.
  Result<Library> load() const;
  // The same, for a caller that holds "library.lock".
  Result<Library> load_locked() const;
  // Writes "library.json" durably; the caller holds the library locks.
  Status save_library(const Library& library) const;

  Result<std::vector<model::Product>> products() const;
  // "not found: product {id}" when there is none.
  Result<model::Product> product(std::string_view id) const;
  // Replaces the product with the same id in place, or appends it.
  Status save_product(const model::Product& product) const;
  // Removes every product with the id, then the product's folder.
  Status remove_product(std::string_view id) const;

  // Takes "library.lock" for a caller that composes its own change from
  // load_locked and save_library; update_library does that for it.
  Result<FileLock> file_lock() const;

  // The functions given to the three operations below run while this thread
  // holds the library locks: they must not call the library operations again
  // (load_locked and save_library excepted).
  //
  // Runs f(const Library&) under both library locks; nothing is written.
  template <class F>
  detail::ResultOf<F&, const Library&> with_library_locked(F&& f) const;
  // Runs f(Library&) under both library locks and saves the library unless f
  // failed. f may return nothing, a value, a Status or a Result.
  template <class F>
  detail::ResultOf<F&, Library&> update_library(F&& f) const;
  // The one way to change a stored product: f(Product&) runs on the product as
  // stored, under both library locks, and the library is saved unless f
  // failed. "not found: product {id}" when there is none.
  template <class F>
  detail::ResultOf<F&, model::Product&> update_product(std::string_view id, F&& f) const;

  // root/"products"/sanitize(id)
  fs::path product_dir(std::string_view id) const;
  // product_dir(id)/"{sanitize(name)}.json"
  fs::path doc_path(std::string_view id, std::string_view name) const;

  // A product document, none when it was never written. No lock; a damaged
  // document is recovered under "docs.lock".
  template <class T>
  Result<std::optional<T>> doc(std::string_view id, std::string_view name) const {
    return read_json_recovering<T>(doc_path(id, name), under_lock_file(docs_lock_path()));
  }
  // Replaces the whole document without a lock (the later writer wins).
  template <class T>
  Status put_doc(std::string_view id, std::string_view name, const T& value) const {
    return write_json_durable(doc_path(id, name), value);
  }
  // Read, change, write under "docs.lock"; T's default when there is none.
  template <class T, class F>
  detail::ResultOf<F&, T&> update_doc(std::string_view id, std::string_view name, F&& f) const;
  // Deletes the document and then its copy, under "docs.lock".
  Status remove_doc(std::string_view id, std::string_view name) const;

  // root/"{sanitize(name)}.json"
  fs::path global_path(std::string_view name) const;
  // A global document, none when it does not exist. Global documents have no
  // writers' lock; a recovery takes a lock file beside the document.
  template <class T>
  Result<std::optional<T>> global(std::string_view name) const {
    return read_json_recovering<T>(global_path(name));
  }
  template <class T>
  Status put_global(std::string_view name, const T& value) const {
    return write_json_durable(global_path(name), value);
  }
  // The same for a document whose defaults stand in for it (the settings):
  // a damaged file without a usable copy is set aside as "corrupt", with a
  // recovery note, and reads as none.
  template <class T>
  Result<std::optional<T>> global_or_defaults(std::string_view name) const {
    std::optional<T> out;
    const fs::path path = global_path(name);
    bool found = PL_TRY(detail::read_recovering(path, detail::parse_into(out), lock_beside(path), true));
    if (!found) return std::optional<T>();
    return out;
  }
  std::optional<fs::path> set_aside_global(std::string_view name, std::string_view reason) const {
    return set_aside(global_path(name), reason);
  }

 private:
  explicit Store(fs::path root);
  fs::path docs_lock_path() const { return root_ / "docs.lock"; }
  // Runs body under the in-process lock, then "library.lock".
  Status with_library_locks(const std::function<Status()>& body) const;

  fs::path root_;
  std::unique_ptr<Locked<std::monostate>> lock_;
};

template <class F>
detail::ResultOf<F&, const Library&> Store::with_library_locked(F&& f) const {
  std::optional<detail::ResultOf<F&, const Library&>> out;
  PL_TRY(with_library_locks([&]() -> Status {
    const Library library = PL_TRY(load_locked());
    out.emplace(detail::call_as_result(f, library));
    return ok();
  }));
  return std::move(*out);
}

template <class F>
detail::ResultOf<F&, Library&> Store::update_library(F&& f) const {
  std::optional<detail::ResultOf<F&, Library&>> out;
  PL_TRY(with_library_locks([&]() -> Status {
    Library library = PL_TRY(load_locked());
    out.emplace(detail::call_as_result(f, library));
    if (*out) PL_TRY(save_library(library));
    return ok();
  }));
  return std::move(*out);
}

template <class F>
detail::ResultOf<F&, model::Product&> Store::update_product(std::string_view id, F&& f) const {
  using Out = detail::ResultOf<F&, model::Product&>;
  std::optional<Out> out;
  PL_TRY(with_library_locks([&]() -> Status {
    Library library = PL_TRY(load_locked());
    auto it = std::find_if(library.products.begin(), library.products.end(),
                           [&](const model::Product& p) { return p.id == id; });
    if (it == library.products.end()) return std::unexpected(not_found(fmt::format("product {}", id)));
    out.emplace(detail::call_as_result(f, *it));
    if (*out) PL_TRY(save_library(library));
    return ok();
  }));
  return std::move(*out);
}

template <class T, class F>
detail::ResultOf<F&, T&> Store::update_doc(std::string_view id, std::string_view name, F&& f) const {
  FileLock lock = PL_TRY(lock_exclusive(docs_lock_path()));
  const fs::path path = doc_path(id, name);
  sweep_temporaries(path.parent_path());
  std::optional<T> stored = PL_TRY(read_json_recovering<T>(path, already_locked()));
  T value = stored ? std::move(*stored) : T{};
  auto out = detail::call_as_result(f, value);
  if (!out) return out;
  PL_TRY(write_json_durable(path, value));
  return out;
}

}  // namespace pl::store

template <>
struct pl::json::Record<pl::store::Library> {
  static constexpr std::string_view name = "Library";
  static constexpr auto fields = std::make_tuple(Field<&pl::store::Library::products>{"products", Need::Default});
};
