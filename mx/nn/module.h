#pragma once
// nn::Module: a tree of parameters and child modules under keys, addressed by dotted paths with list
// indices ("layers.3.self_attn.q_proj.weight"), as mlx's module system does. Weights are loaded with
// update(), layers are swapped (for quantised ones) with update_modules().
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx::nn {

class Module;
using ModulePtr = std::shared_ptr<Module>;

// A nested parameter value: an array, a list (module lists) or a dictionary (modules).
struct NestedItem {
  std::variant<array, std::vector<NestedItem>, std::map<std::string, NestedItem>> value;
};
using NestedDictionary = std::map<std::string, NestedItem>;
// Parameters as (dotted path, array) pairs.
using ParameterList = std::vector<std::pair<std::string, array>>;

// What update() verifies; combine with |.
enum class Verify : unsigned {
  none = 0,
  noUnusedKeys = 1,     // every given key names a parameter
  allModelKeysSet = 2,  // every parameter of the module is given
  shapeMismatch = 4,    // a given array has the parameter's shape
  all = 7,
};
inline Verify operator|(Verify a, Verify b) { return Verify(unsigned(a) | unsigned(b)); }
inline bool has(Verify set, Verify flag) { return (unsigned(set) & unsigned(flag)) != 0; }

class Module : public std::enable_shared_from_this<Module> {
 public:
  virtual ~Module() = default;
  // The class name, for messages and descriptions ("Linear", "QuantizedLinear", …).
  virtual std::string type_name() const { return "Module"; }

  // Every parameter, nested by key, or flattened to dotted paths in declaration order.
  NestedDictionary parameters() const;
  ParameterList flattened_parameters() const;
  // Sets parameters by dotted path (a nested dictionary is flattened first). Errors name the path:
  // an unknown key (noUnusedKeys), a parameter left unset (allModelKeysSet), a different shape
  // (shapeMismatch). Nothing is changed when verification fails.
  void update(const ParameterList& parameters, Verify verify = Verify::all);
  void update(const NestedDictionary& parameters, Verify verify = Verify::all);
  // The modules that have no child modules, with their dotted paths, in declaration order.
  std::vector<std::pair<std::string, ModulePtr>> leaf_modules() const;
  // Every module below this one (not itself) with its path.
  std::vector<std::pair<std::string, ModulePtr>> named_modules() const;
  // Replaces child modules at dotted paths; a path that names no child module is an Error.
  void update_modules(const std::vector<std::pair<std::string, ModulePtr>>& modules);

  // The parameter under a key of this module (an Error when absent).
  const array& parameter(const std::string& key) const;
  array& parameter(const std::string& key);
  // The parameter or nothing (optional parameters such as a bias).
  const array* find_parameter(const std::string& key) const;
  // A child module under a key, as T (an Error when absent or of another class).
  template <typename T = Module>
  std::shared_ptr<T> child(const std::string& key) const {
    auto m = std::dynamic_pointer_cast<T>(find_child(key));
    if (!m) fail("[Module] " + type_name() + " has no child " + key + " of the requested class.");
    return m;
  }
  std::vector<ModulePtr> child_list(const std::string& key) const;

  // Registration, in declaration order (subclasses call these in their constructors). An absent
  // optional parameter is registered as nothing.
  void set_parameter(const std::string& key, std::optional<array> value);
  void set_child(const std::string& key, ModulePtr module);
  void set_children(const std::string& key, std::vector<ModulePtr> modules);

 private:
  struct Entry {
    std::string key;
    enum class Kind { parameter, module, list } kind = Kind::parameter;
    std::optional<array> value;
    ModulePtr module;
    std::vector<ModulePtr> list;
  };
  ModulePtr find_child(const std::string& key) const;
  Entry* entry(const std::string& key);
  const Entry* entry(const std::string& key) const;
  void collect(const std::string& prefix, ParameterList& out) const;
  // The slot a dotted path names: a parameter (array*) or a module reference.
  array* resolve_parameter(const std::string& path);
  ModulePtr* resolve_module(const std::string& path);

  std::vector<Entry> entries_;
};

ParameterList flatten(const NestedDictionary& tree);
NestedDictionary unflatten(const ParameterList& flat);

}  // namespace tamsel::mx::nn
