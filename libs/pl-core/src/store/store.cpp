/*
 * Keeps the library of products as one JSON document under a root folder, with a folder of further
 * documents for each product. A change to the library takes the in-process lock and then
 * library.lock on disk, so threads and processes both take turns, and reloads the library inside
 * both before it saves the whole of it. Removing a single document goes under a separate lock file
 * instead.
 */
#include "pl/store/store.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/locked.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/private.hpp"

namespace pl::store {

// ---- Store -----------------------------------------------------------------

Store::Store(fs::path root) : root_(std::move(root)), lock_(std::make_unique<Locked<std::monostate>>()) {}

// With an empty root the clean-up works on ".", while the Store keeps the empty path, so its file
// names stay relative. A products folder that cannot be listed counts as holding no products.
Result<Store> Store::open(fs::path root) {
  if (!root.empty()) PL_TRY(create_private_dirs(root));
  const fs::path top = root.empty() ? fs::path(".") : root;
  // A store an earlier version made open to every account is closed once.
  close_store(top);
  // The top folder and each product's folder: one small folder per product.
  sweep_temporaries(top);
  for (const std::string& id : fsx::entry_names(top / "products").value_or(std::vector<std::string>{}))
    sweep_temporaries(top / "products" / id);
  return Store(std::move(root));
}

// The file lock lives until body returns, so what body saves is written before another process
// gets in. Inside body the library is read with load_locked(), because load() is set up to take
// library.lock itself.
Status Store::with_library_locks(const std::function<Status()>& body) const {
  auto r = lock_->with([&](std::monostate&) -> Status {
    FileLock file = PL_TRY(lock_exclusive(root_ / "library.lock"));
    sweep_temporaries(root_);
    return body();
  });
  if (!r) return std::unexpected(msg("store lock poisoned"));
  return std::move(*r);
}

Result<FileLock> Store::file_lock() const { return lock_exclusive(root_ / "library.lock"); }

// No library yet is not an error: the result is an empty Library.
Result<Library> Store::load() const {
  auto lib = PL_TRY(read_json_recovering<Library>(library_path(), under_lock_file(root_ / "library.lock")));
  return lib ? std::move(*lib) : Library{};
}

Result<Library> Store::load_locked() const {
  auto lib = PL_TRY(read_json_recovering<Library>(library_path(), already_locked()));
  return lib ? std::move(*lib) : Library{};
}

Status Store::save_library(const Library& library) const { return write_json_durable(library_path(), library); }

Result<std::vector<model::Product>> Store::products() const {
  auto r = lock_->with([&](std::monostate&) -> Result<std::vector<model::Product>> {
    Library lib = PL_TRY(load());
    return std::move(lib.products);
  });
  if (!r) return std::unexpected(msg("store lock poisoned"));
  return std::move(*r);
}

Result<model::Product> Store::product(std::string_view id) const {
  auto all = PL_TRY(products());
  for (auto& p : all)
    if (p.id == id) return std::move(p);
  return std::unexpected(not_found(fmt::format("product {}", id)));
}

// A known id is replaced where it stands, which keeps the order of the list; a new one goes to the
// end.
Status Store::save_product(const model::Product& product) const {
  return update_library([&](Library& lib) {
    for (auto& p : lib.products) {
      if (p.id == product.id) {
        p = product;
        return;
      }
    }
    lib.products.push_back(product);
  });
}

Status Store::remove_product(std::string_view id) const {
  return with_library_locks([&]() -> Status {
    Library lib = PL_TRY(load_locked());
    const size_t before = lib.products.size();
    std::erase_if(lib.products, [&](const model::Product& p) { return p.id == id; });
    if (lib.products.size() == before) return std::unexpected(not_found(fmt::format("product {}", id)));
    // The library is saved before the folder goes: a failure while deleting then leaves stray
    // files, not a listed product whose documents are gone.
    PL_TRY(save_library(lib));
    std::error_code ec;
    fs::remove_all(product_dir(id), ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    return ok();
  });
}

fs::path Store::product_dir(std::string_view id) const { return root_ / "products" / sanitize(id); }

fs::path Store::doc_path(std::string_view id, std::string_view name) const {
  return product_dir(id) / fmt::format("{}.json", sanitize(name));
}

fs::path Store::global_path(std::string_view name) const { return root_ / fmt::format("{}.json", sanitize(name)); }

Status Store::remove_doc(std::string_view id, std::string_view name) const {
  FileLock lock = PL_TRY(lock_exclusive(docs_lock_path()));
  const fs::path path = doc_path(id, name);
  sweep_temporaries(path.parent_path());
  // A file that is already absent passes as ENOENT, so removing the same document twice succeeds.
  for (const fs::path& p : {path, backup_path(path)}) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  }
  return ok();
}

}  // namespace pl::store
