// vesk bind PACKAGE -o OUTPUT.exe: a launcher copy prepared for one application, made from a
// launcher image and a package over their bytes (image/prepared_copy.h), on any system.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "image/icon_file.h"
#include "image/prepared_copy.h"
#include "image/version_block.h"
#include "os/process.h"
#include "reader/package.h"
#include "vesk/bind_output.h"
#include "vesk/commands.h"
#include "vesk/tool_common.h"

namespace vesk::tool {

namespace {

namespace fs = std::filesystem;

// No 32-bit process can map a file this large: not the launcher, nor the host that reads it.
constexpr uint64_t kLargestPackage = (uint64_t{1} << 31) - 1;
// Where the installation keeps the launcher image, from the folder that holds vesk.
constexpr char kInstalledStub[] = "../share/vesk/veskstub.exe";

// Every string is kept as typed, and an empty one means the option was not given. The fallbacks
// are filled in later, by VersionFrom for the version texts and by RunBind for the launcher image;
// only `version` starts with a usable value.
struct BindOptions {
  std::string package, output, stub, icon;
  std::string name, version = "1.0.0.0", product_version, description, company, copyright, product;
  bool force = false;
};

// The options write straight into `*o` during parsing, so it must outlive `app`'s parse.
void AddOptions(CLI::App& app, BindOptions* o) {
  app.add_option("PACKAGE", o->package, "the package, as vesker wrote it")->required();
  app.add_option("-o,--output", o->output, "the prepared copy to write (an .exe)")->required();
  app.add_option("--stub", o->stub,
                 "the launcher image (default: share/vesk/veskstub.exe of the installation)");
  app.add_option("--name", o->name, "the application's name (default: the package's file name)");
  app.add_option("--version", o->version, "file version A.B.C.D (default 1.0.0.0)");
  app.add_option("--product-version", o->product_version,
                 "product version A.B.C.D (default: the file version)");
  app.add_option("--description", o->description, "FileDescription (default: the name)");
  app.add_option("--company", o->company, "CompanyName");
  app.add_option("--copyright", o->copyright, "LegalCopyright");
  app.add_option("--product", o->product, "ProductName (default: the name)");
  app.add_option("--icon", o->icon, "an .ico file that replaces the launcher's icon");
  app.add_flag("--force", o->force, "replace OUTPUT when it exists");
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vesk bind: %s\n", message.c_str());
  return kExitUsage;
}

// Works on the path's text alone: /usr/bin/vesk gives /usr/bin/../share/vesk/veskstub.exe,
// normalized to /usr/share/vesk/veskstub.exe. Whether that file exists is for the caller to check.
// Empty when the program's own path is unknown.
std::string DefaultStub() {
  const std::string own = OwnExecutablePath();
  if (own.empty()) return "";
  return (fs::path(own).parent_path() / kInstalledStub).lexically_normal().string();
}

// Turns the options into the version block's fields. On false, `err` holds the message and `info`
// may be partly filled, so it must not be used.
bool VersionFrom(const BindOptions& o, image::VersionInfo* info, std::string* err) {
  // The file version is parsed first, so a bad --version that also stands in for the product
  // version is reported under the option the user typed.
  const std::string product = o.product_version.empty() ? o.version : o.product_version;
  if (!image::ParseFourPartVersion(o.version, &info->file_version)) {
    *err = "--version \"" + o.version + "\" is not A.B.C.D (each part 0 to 65535)";
  } else if (!image::ParseFourPartVersion(product, &info->product_version)) {
    *err = "--product-version \"" + product + "\" is not A.B.C.D (each part 0 to 65535)";
  } else {
    // Only the last extension is dropped: without --name, "out/game.1.pkg" gives "game.1". This
    // name then also stands in for a missing description and product name.
    const std::string name =
        CommandLineText(o.name.empty() ? fs::path(o.package).stem().string() : o.name);
    info->internal_name = name;
    info->description = o.description.empty() ? name : CommandLineText(o.description);
    info->product_name = o.product.empty() ? name : CommandLineText(o.product);
    info->company = CommandLineText(o.company);
    info->copyright = CommandLineText(o.copyright);
    info->original_filename = CommandLineText(fs::path(o.output).filename().string());
    return true;
  }
  return false;
}

// OUTPUT must be neither input (by any name or link), and exist only when it may be replaced.
bool CheckOutput(const BindOptions& o) {
  // `code` is there to keep these calls from throwing and is not examined. When OUTPUT does not
  // exist yet, equivalent() fails and returns false, which is the answer wanted here. This check
  // comes before the one for --force, so --force cannot make an input its own output.
  std::error_code code;
  const std::pair<const std::string*, const char*> inputs[] = {
      {&o.package, "package"}, {&o.stub, "launcher image"}, {&o.icon, "icon file"}};
  for (const auto& [input, what] : inputs) {
    if (!input->empty() && fs::equivalent(o.output, *input, code)) {
      PrintError(o.output, "is the " + std::string(what) + " itself; nothing written");
      return false;
    }
  }
  // symlink_status does not follow links, so a link whose target is gone still counts as existing
  // and needs --force.
  if (fs::exists(fs::symlink_status(o.output, code)) && !o.force) {
    PrintError(o.output, "exists (--force replaces it)");
    return false;
  }
  return true;
}

// The package's bytes, once they proved to be one complete and sound package.
std::shared_ptr<const reader::ByteSource> OpenSoundPackage(const std::string& path,
                                                           std::string_view* package) {
  std::error_code code;
  const uintmax_t size = fs::file_size(path, code);
  // Refuses an oversized file before it is opened. If the size cannot be read, the check is passed
  // over and opening the file reports the reason.
  if (!code && size > kLargestPackage) {
    PrintError(path, std::to_string(size) +
                         " bytes: too large for a launcher copy (2 GiB and more cannot be mapped "
                         "by a 32-bit process)");
    return nullptr;
  }
  std::string err;
  std::shared_ptr<const reader::ByteSource> bytes = reader::OpenFileBytes(path, &err);
  std::unique_ptr<reader::Package> opened = bytes ? reader::Package::Open(bytes, &err) : nullptr;
  if (opened == nullptr) {
    PrintError(path, err.empty() ? "not a package" : err);
    return nullptr;
  }
  if (!ReportState(path, *opened)) return nullptr;
  const std::vector<reader::Fault> faults = opened->Verify();
  for (const reader::Fault& fault : faults) PrintFault(path, fault);
  // All faults have been printed by now, so the user sees the full list and not just the first.
  // The size is tested again because this is the package's own size, which may differ from that of
  // the file around it.
  if (!faults.empty() || opened->package_size() > kLargestPackage) {
    PrintError(path, faults.empty() ? "the package is 2 GiB or more" : "not a sound package");
    return nullptr;
  }
  *package =
      std::string_view(reinterpret_cast<const char*>(bytes->data()) + opened->package_offset(),
                       opened->package_size());
  // `package` points into these bytes, so the caller must hold the returned pointer for as long as
  // it uses the view.
  return bytes;
}

// Opens a file without judging its content. As with OpenSoundPackage, `view` is valid only while
// the returned pointer is held.
std::shared_ptr<const reader::ByteSource> OpenInput(const std::string& path,
                                                    std::string_view* view) {
  std::string err;
  std::shared_ptr<const reader::ByteSource> bytes = reader::OpenFileBytes(path, &err);
  if (bytes == nullptr) {
    PrintError(path, err);
    return nullptr;
  }
  *view = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return bytes;
}

// Loads the inputs, has the copy composed in memory and writes it last, so a bad input never
// touches OUTPUT. `input` arrives with its version filled in and leaves with views and a pointer
// into this function's locals, so it must not be read after the return.
int Bind(const BindOptions& o, image::PreparedCopyInput* input) {
  std::string_view package, stub, icon_file;
  const auto package_bytes = OpenSoundPackage(o.package, &package);
  if (package_bytes == nullptr) return kExitUsage;
  const auto stub_bytes = OpenInput(o.stub, &stub);
  if (stub_bytes == nullptr) return kExitUsage;
  // Declared outside the `if`, like `pictures`, so that both last until the copy is written.
  std::shared_ptr<const reader::ByteSource> icon_bytes;
  std::vector<image::IconPicture> pictures;
  std::string err;
  if (!o.icon.empty()) {
    if ((icon_bytes = OpenInput(o.icon, &icon_file)) == nullptr) return kExitUsage;
    if (!image::ParseIconFile(icon_file, &pictures, &err)) {
      PrintError(o.icon, err);
      return kExitUsage;
    }
    input->icon = &pictures;
  }
  input->launcher = stub;
  input->package = package;
  image::PreparedCopy copy;
  const image::PrepareError error = image::MakePreparedCopy(*input, &copy, &err);
  // Bad version text came from the command line, so it is reported as a usage error without a
  // path; the remaining errors are printed against the launcher image.
  if (error == image::PrepareError::kBadVersionText) return UsageError(err);
  if (error == image::PrepareError::kNotAnImage) {
    PrintError(o.stub, "not a sound image: " + err);
    return kExitUsage;
  }
  if (error != image::PrepareError::kNone) {
    PrintError(o.stub, err);
    return kExitUsage;
  }
  // The pieces are views, so whatever they point into has to stay alive until this call returns. A
  // failure here is the one case that ends with kExitFaults instead of kExitUsage.
  if (!WriteFileReplacing(o.output, copy.pieces, &err)) {
    PrintError(o.output, err);
    return kExitFaults;
  }
  // Only a notice: the copy is already in place and the exit status stays kExitOk.
  if (copy.certificate_removed) {
    PrintError(o.stub, "its signature (certificate table) is not carried over: sign " + o.output +
                           " again");
  }
  return kExitOk;
}

}  // namespace

int RunBind(int argc, char** argv) {
  CLI::App app(
      "Prepares a launcher copy that carries PACKAGE: the launcher image with the package "
      "as its RCDATA 1 and the application's version block.",
      "vesk bind");
  BindOptions options;
  AddOptions(app, &options);
  if (const int status = ParseArguments(app, argc, argv); status != kContinue) return status;
  image::PreparedCopyInput input;
  std::string err;
  // Version texts are checked before any input is opened, so a mistyped number fails at once.
  if (!VersionFrom(options, &input.version, &err)) return UsageError(err);
  if (options.stub.empty()) {
    options.stub = DefaultStub();
    std::error_code code;
    // Only the default path is tested here; a path given with --stub is left to OpenInput, which
    // reports why it cannot be read.
    if (options.stub.empty() || !fs::exists(options.stub, code)) {
      return UsageError("no launcher image installed at " + options.stub +
                        "; name one with --stub");
    }
  }
  // Has to follow the choice of the launcher image, so that OUTPUT is also compared with the
  // default one.
  if (!CheckOutput(options)) return kExitUsage;
  return Bind(options, &input);
}

}  // namespace vesk::tool
