/*
 * Loads plug-in libraries named in a fixed table, each in its own folder under the module
 * directory. load_module() builds module_dir()/folder/lib<name>.so, dlopens it, looks up
 * brivex_module_init and runs it on the global Registry while that registry is tagged with the
 * module's name. A successful load records the handle in a process-wide map, so later calls for
 * the same name return Ok without reloading. load_all_modules() walks the table in order and
 * treats a NotFound status as "not installed" rather than a failure.
 */
#include "host/module_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>

#include "host/log.h"
#include "host/calc/registry.h"

#ifndef BRIVEX_DEFAULT_MODULE_DIR
// A relative default, resolved against the process's working directory.
#define BRIVEX_DEFAULT_MODULE_DIR "modules"
#endif

namespace bx {

const std::vector<ModuleInfo>& known_modules() {
  // The order of this table is the order load_all_modules() tries the modules in.
  static const std::vector<ModuleInfo> kModules = {
      {"cellwords", "cellfuncs/text"},  {"cellmatch", "cellfuncs/text"},    {"cellmorph", "cellfuncs/text"},
      {"celltrend", "cellfuncs/series"}, {"celldates", "cellfuncs/series"}, {"cellsieve", "cellfuncs/series"},
      {"cellagg", "cellfuncs/series"},  {"cellplots", "charts"},            {"candleplot", "candle"},
      {"cellkit", "tools"},             {"brivexpy", "workbook"},           {"livefeed", "quotes"},
      {"renewal", "update"},            {"panelbase", "dialogs/base"},      {"plotpanels", "dialogs/charts"},
      {"kitpanels", "dialogs/tools"},   {"tabcommands", "ribbon"},
  };
  return kModules;
}

std::filesystem::path module_dir() {
  // An unset or empty variable falls back to the built-in folder.
  if (const char* p = std::getenv("BRIVEX_MODULE_PATH"); p && *p) return p;
  return BRIVEX_DEFAULT_MODULE_DIR;
}

namespace {
std::map<std::string, void*>& loaded() {
  static std::map<std::string, void*> m;
  return m;
}
}  // namespace

Status load_module(const std::string& name) {
  if (loaded().count(name)) return Status::Ok();
  std::string folder;
  for (const auto& m : known_modules())
    if (name == m.name) folder = m.folder;
  if (folder.empty()) return Status::NotFound("unknown module: " + name);
  auto path = module_dir() / folder / ("lib" + name + ".so");
  if (!std::filesystem::exists(path)) return Status::NotFound("module not built: " + path.string());
  // RTLD_NOW resolves every symbol here, so an unresolved symbol fails the load now rather than at
  // a first call; RTLD_LOCAL keeps this library's symbols out of later modules' lookups.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return Status::IOError(std::string("cannot load module ") + name + ": " + dlerror());
  using Init = void (*)(Registry&);
  auto init = reinterpret_cast<Init>(dlsym(h, "brivex_module_init"));
  if (!init) {
    dlclose(h);
    return Status::InvalidArgument("module " + name + " has no brivex_module_init");
  }
  // The registry is tagged before init and untagged on both the success and the exception path, so
  // registrations made by init are attributed to this module only.
  Registry::global().set_current_module(name);
  try {
    init(Registry::global());
  } catch (const std::exception& e) {
    Registry::global().set_current_module("");
    return Status::IOError("module " + name + " failed to load: " + e.what());
  }
  Registry::global().set_current_module("");
  // The handle is recorded only after init succeeded; the shown code does not dlclose it
  // afterwards.
  loaded()[name] = h;
  log::debug("loaded module " + name);
  return Status::Ok();
}

std::vector<std::string> load_all_modules(std::vector<std::string>* failures) {
  std::vector<std::string> names;
  for (const auto& m : known_modules()) {
    Status s = load_module(m.name);
    if (s.ok()) names.push_back(m.name);
    else if (s.code() != Status::Code::kNotFound) {
      log::error(s.message());
      if (failures) failures->push_back(s.message());
    }
  }
  return names;
}

}  // namespace bx
