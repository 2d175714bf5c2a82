/*
 * Checks a finished package, disk image or app with the system's own tools and reports what they
 * say as a list of checks. The extension picks one of three routines, and each asks first about
 * the signature and last about Gatekeeper. A tool that runs and says no becomes a failed or
 * warning check, while a probe that returns an error ends the verification without a list. The
 * routines share one small runner that adds the path to each command.
 */
#include "pl/package/sign/verify.hpp"

#include <sys/stat.h>

#include "pl/base/text.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/sign/codesign.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/package/sign/signature.hpp"

namespace pl::package::sign {

namespace {

// Runs the tool on the file, the path last, in the file's folder.
class Tools {
 public:
  // Path and job are kept as references, so both must outlive the object; verify() holds the
  // anchored path in a local for that reason.
  Tools(const fs::path& path, const jobs::JobCtx& job) : path_(path), dir_(exec::run_dir(path)), job_(job) {}

  // A non-zero exit still arrives as a Probe with its code and text, which lets the callers turn a
  // refusal into a check.
  Result<exec::Probe> probe(std::string_view program, std::initializer_list<std::string_view> args) const {
    model::CommandSpec c = exec::cmd(program, args);
    c.args.push_back(exec::arg(path_));
    return exec::probe(c, dir_, job_);
  }

 private:
  const fs::path& path_;
  fs::path dir_;
  const jobs::JobCtx& job_;
};

bool succeeded(const exec::Probe& p) { return p.code == 0; }

Result<std::vector<Check>> installer(const Tools& tools) {
  std::vector<Check> checks;
  const exec::Probe sig = PL_TRY(tools.probe("pkgutil", {"--check-signature"}));
  // pkgutil also exits 0 for an unsigned package; only its words tell.
  if (succeeded(sig) && sig.text().find("no signature") == std::string::npos)
    checks.emplace_back("pkg.signature", Level::pass, "The installer is signed", detail(sig));
  else
    checks.push_back(Check("pkg.signature", Level::fail, "The installer is not signed", detail(sig))
                         .with_fix("Build the package with a Developer ID Installer identity."));
  // Asked even when the signature check has failed, so a completed list has two checks, signature
  // and Gatekeeper.
  const exec::Probe gk = PL_TRY(tools.probe("spctl", {"-a", "-vv", "-t", "install"}));
  checks.push_back(gatekeeper(gk, "installer"));
  return checks;
}

// `ad_hoc` changes only the title for an unsigned image, to explain why it is unsigned; level and
// fix stay the same.
Result<std::vector<Check>> disk_image(const Tools& tools, bool ad_hoc) {
  std::vector<Check> checks;
  const exec::Probe sig = PL_TRY(tools.probe("codesign", {"--verify", "--verbose=2"}));
  // Unsigned and broken images both exit non-zero, so the tool's words separate them: unsigned is
  // a warning, any other failure counts as broken.
  if (succeeded(sig)) {
    checks.emplace_back("codesign.verify", Level::pass, "The disk image signature is valid", detail(sig));
  } else if (sig.text().find("not signed at all") != std::string::npos) {
    std::string title = ad_hoc ? "The disk image is not signed: ad hoc signing covers the app only. A Developer ID "
                                 "signs the disk image."
                               : "The disk image is not signed";
    checks.push_back(Check("codesign.verify", Level::warn, std::move(title), detail(sig))
                         .with_fix("Sign the DMG with your Developer ID Application identity before notarizing."));
  } else {
    checks.push_back(Check("codesign.verify", Level::fail, "The disk image signature is broken", detail(sig))
                         .with_fix("Build and sign the DMG again."));
  }
  // Disk images are opened, not executed, so spctl needs the open type and a context that names
  // the image's own signature.
  const exec::Probe gk =
      PL_TRY(tools.probe("spctl", {"-a", "-vv", "-t", "open", "--context", "context:primary-signature"}));
  checks.push_back(gatekeeper(gk, "disk image"));
  return checks;
}

// A valid signature leads to four checks: signature, signer, runtime and Gatekeeper. A missing or
// broken one leads to two, the first and the last.
Result<std::vector<Check>> app(const Tools& tools) {
  std::vector<Check> checks;
  const exec::Probe sig = PL_TRY(tools.probe("codesign", {"--verify", "--deep", "--strict", "--verbose=2"}));
  if (succeeded(sig)) {
    checks.emplace_back("codesign.verify", Level::pass, "The signature is valid", detail(sig));
    // --verify tells only whether the signature holds; signer and runtime flag come from this
    // second, descriptive call.
    const exec::Probe shown = PL_TRY(tools.probe("codesign", {"-dvv"}));
    for (Check& c : signature_details(shown.text())) checks.push_back(std::move(c));
  } else {
    // A broken signature has no signer worth showing.
    checks.push_back(Check("codesign.verify", Level::fail, "The signature is missing or broken", detail(sig))
                         .with_fix("Sign it again (Package, Sign) after the last change to the bundle."));
  }
  const exec::Probe gk = PL_TRY(tools.probe("spctl", {"-a", "-vv", "-t", "exec"}));
  checks.push_back(gatekeeper(gk, "app"));
  return checks;
}

}  // namespace

Result<std::vector<Check>> verify(const fs::path& path, const std::optional<std::string>& identity,
                                  const jobs::JobCtx& job) {
  struct stat st {};
  // stat follows links, so a link whose target is gone is reported as not found, as is a path that
  // stat cannot reach for another reason.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(not_found(text::from_utf8_lossy(path.native())));
  // The tools run in the file's folder.
  const fs::path file = exec::anchored(path);
  const Tools tools(file, job);
  // Anything but pkg and dmg is checked as an app, including files with no extension. `identity`
  // matters to the disk image alone, and may be absent.
  const std::string kind = ext(path);
  if (kind == "pkg") return installer(tools);
  if (kind == "dmg") return disk_image(tools, identity && *identity == kAdHoc);
  return app(tools);
}

}  // namespace pl::package::sign
