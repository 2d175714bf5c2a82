#pragma once
// Stand-in recognisers for tests of the folder walk and of detect_dir: every
// entry of the table calls one function with its own name, so a test decides
// in one place what each stand-in does.

#include <functional>
#include <string>

#include "pl/detect/stacks.hpp"

namespace stand_ins {

using pl::detect::stacks::Acc;
using pl::detect::stacks::Dir;
using pl::detect::stacks::Recognisers;

using Step = std::function<void(const std::string& name, Acc&, const Dir&)>;
// The answer of the two chain steps (web_framework, js_web_stack).
using Answer = std::function<bool(const std::string& name)>;

inline Recognisers make(Step step, Answer answer, std::function<void(Acc&)> custom_builds) {
  auto s = [step](std::string name) { return [step, name](Acc& acc, const Dir& d) { step(name, acc, d); }; };
  auto c = [step, answer](std::string name) {
    return [step, answer, name](Acc& acc, const Dir& d) {
      step(name, acc, d);
      return answer(name);
    };
  };
  Recognisers r;
  r.tauri = s("tauri");
  r.flutter = s("flutter");
  r.react_native = s("react_native");
  r.electron = s("electron");
  r.worker = s("worker");
  r.web_framework = c("web_framework");
  r.js_web_stack = c("js_web_stack");
  r.npm_package = s("npm_package");
  r.node_server = s("node_server");
  r.xcode = s("xcode");
  r.android = s("android");
  r.swift_package = s("swift_package");
  r.rust = s("rust");
  r.go_module = s("go_module");
  r.python_package = s("python_package");
  r.python_setup = s("python_setup");
  r.docker = s("docker");
  r.dir_stacks = s("dir_stacks");
  r.extension = s("extension");
  r.custom_builds = std::move(custom_builds);
  return r;
}

}  // namespace stand_ins
