#include "mx/nn/module.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace tamsel::mx::nn {

namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(path);
  while (std::getline(in, cur, '.')) parts.push_back(cur);
  return parts;
}

std::string join(const std::string& prefix, const std::string& key) { return prefix.empty() ? key : prefix + "." + key; }

bool parse_index(const std::string& s, size_t& out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  out = std::stoul(s);
  return true;
}

void flatten_into(const std::string& prefix, const NestedItem& item, ParameterList& out) {
  if (const array* a = std::get_if<array>(&item.value)) {
    out.emplace_back(prefix, *a);
  } else if (auto* list = std::get_if<std::vector<NestedItem>>(&item.value)) {
    for (size_t i = 0; i < list->size(); ++i) flatten_into(join(prefix, std::to_string(i)), (*list)[i], out);
  } else {
    for (auto& [k, v] : std::get<std::map<std::string, NestedItem>>(item.value)) flatten_into(join(prefix, k), v, out);
  }
}

}  // namespace

ParameterList flatten(const NestedDictionary& tree) {
  ParameterList out;
  for (auto& [k, v] : tree) flatten_into(k, v, out);
  return out;
}

NestedDictionary unflatten(const ParameterList& flat) {
  NestedItem root{NestedDictionary{}};
  for (auto& [path, a] : flat) {
    std::vector<std::string> parts = split_path(path);
    NestedItem* node = &root;
    for (size_t i = 0; i < parts.size(); ++i) {
      bool last = i + 1 == parts.size();
      size_t idx = 0;
      if (auto* dict = std::get_if<NestedDictionary>(&node->value)) {
        NestedItem& next = (*dict)[parts[i]];
        node = &next;
      } else if (auto* list = std::get_if<std::vector<NestedItem>>(&node->value); list && parse_index(parts[i], idx)) {
        if (list->size() <= idx) list->resize(idx + 1, NestedItem{NestedDictionary{}});
        node = &(*list)[idx];
      } else {
        fail("[unflatten] Path " + path + " mixes an array with children.");
      }
      if (last) {
        node->value = a;
      } else if (std::holds_alternative<array>(node->value) ||
                 (std::holds_alternative<NestedDictionary>(node->value) &&
                  std::get<NestedDictionary>(node->value).empty())) {
        size_t probe = 0;
        if (parse_index(parts[i + 1], probe)) {
          node->value = std::vector<NestedItem>{};
        } else if (!std::holds_alternative<NestedDictionary>(node->value)) {
          node->value = NestedDictionary{};
        }
      }
    }
  }
  return std::get<NestedDictionary>(root.value);
}

void Module::set_parameter(const std::string& key, std::optional<array> value) {
  if (Entry* e = entry(key)) {
    e->kind = Entry::Kind::parameter;
    e->value = std::move(value);
    e->module.reset();
    e->list.clear();
    return;
  }
  entries_.push_back(Entry{key, Entry::Kind::parameter, std::move(value), nullptr, {}});
}

void Module::set_child(const std::string& key, ModulePtr module) {
  if (Entry* e = entry(key)) {
    e->kind = Entry::Kind::module;
    e->module = std::move(module);
    e->value.reset();
    return;
  }
  entries_.push_back(Entry{key, Entry::Kind::module, std::nullopt, std::move(module), {}});
}

void Module::set_children(const std::string& key, std::vector<ModulePtr> modules) {
  if (Entry* e = entry(key)) {
    e->kind = Entry::Kind::list;
    e->list = std::move(modules);
    return;
  }
  entries_.push_back(Entry{key, Entry::Kind::list, std::nullopt, nullptr, std::move(modules)});
}

Module::Entry* Module::entry(const std::string& key) {
  for (Entry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

const Module::Entry* Module::entry(const std::string& key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

const array* Module::find_parameter(const std::string& key) const {
  const Entry* e = entry(key);
  return e && e->kind == Entry::Kind::parameter && e->value ? &*e->value : nullptr;
}

const array& Module::parameter(const std::string& key) const {
  const array* a = find_parameter(key);
  if (!a) fail("[Module] " + type_name() + " has no parameter " + key + ".");
  return *a;
}

array& Module::parameter(const std::string& key) {
  Entry* e = entry(key);
  if (!e || e->kind != Entry::Kind::parameter || !e->value) fail("[Module] " + type_name() + " has no parameter " + key + ".");
  return *e->value;
}

ModulePtr Module::find_child(const std::string& key) const {
  const Entry* e = entry(key);
  return e && e->kind == Entry::Kind::module ? e->module : nullptr;
}

std::vector<ModulePtr> Module::child_list(const std::string& key) const {
  const Entry* e = entry(key);
  if (!e || e->kind != Entry::Kind::list) fail("[Module] " + type_name() + " has no module list " + key + ".");
  return e->list;
}

void Module::collect(const std::string& prefix, ParameterList& out) const {
  for (const Entry& e : entries_) {
    std::string path = join(prefix, e.key);
    switch (e.kind) {
      case Entry::Kind::parameter:
        if (e.value) out.emplace_back(path, *e.value);
        break;
      case Entry::Kind::module:
        if (e.module) e.module->collect(path, out);
        break;
      case Entry::Kind::list:
        for (size_t i = 0; i < e.list.size(); ++i) e.list[i]->collect(join(path, std::to_string(i)), out);
        break;
    }
  }
}

ParameterList Module::flattened_parameters() const {
  ParameterList out;
  collect("", out);
  return out;
}

NestedDictionary Module::parameters() const { return unflatten(flattened_parameters()); }

array* Module::resolve_parameter(const std::string& path) {
  std::vector<std::string> parts = split_path(path);
  Module* m = this;
  for (size_t i = 0; i < parts.size(); ++i) {
    Entry* e = m->entry(parts[i]);
    if (!e) return nullptr;
    bool last = i + 1 == parts.size();
    if (e->kind == Entry::Kind::parameter) return last && e->value ? &*e->value : nullptr;
    if (last) return nullptr;
    if (e->kind == Entry::Kind::module) {
      m = e->module.get();
    } else {
      size_t idx = 0;
      if (!parse_index(parts[++i], idx) || idx >= e->list.size()) return nullptr;
      if (i + 1 == parts.size()) return nullptr;
      m = e->list[idx].get();
    }
    if (!m) return nullptr;
  }
  return nullptr;
}

ModulePtr* Module::resolve_module(const std::string& path) {
  std::vector<std::string> parts = split_path(path);
  Module* m = this;
  for (size_t i = 0; i < parts.size(); ++i) {
    Entry* e = m->entry(parts[i]);
    if (!e || e->kind == Entry::Kind::parameter) return nullptr;
    ModulePtr* slot;
    if (e->kind == Entry::Kind::module) {
      slot = &e->module;
    } else {
      size_t idx = 0;
      if (i + 1 >= parts.size() || !parse_index(parts[++i], idx) || idx >= e->list.size()) return nullptr;
      slot = &e->list[idx];
    }
    if (i + 1 == parts.size()) return slot;
    m = slot->get();
    if (!m) return nullptr;
  }
  return nullptr;
}

void Module::update(const ParameterList& parameters, Verify verify) {
  std::vector<std::pair<array*, const array*>> writes;
  std::vector<std::string> unused;
  std::set<std::string> given;
  for (auto& [path, value] : parameters) {
    array* slot = resolve_parameter(path);
    if (!slot) {
      unused.push_back(path);
      continue;
    }
    if (has(verify, Verify::shapeMismatch) && slot->shape() != value.shape()) {
      fail("[update] Mismatched shape for " + path + " of " + type_name() + ": expected " +
           shape_text(slot->shape()) + ", got " + shape_text(value.shape()) + ".");
    }
    given.insert(path);
    writes.emplace_back(slot, &value);
  }
  if (has(verify, Verify::noUnusedKeys) && !unused.empty()) {
    std::string keys;
    for (size_t i = 0; i < unused.size() && i < 8; ++i) keys += (i ? ", " : "") + unused[i];
    if (unused.size() > 8) keys += ", … (" + std::to_string(unused.size()) + " in all)";
    fail("[update] Unhandled keys [" + keys + "] in " + type_name() + ".");
  }
  if (has(verify, Verify::allModelKeysSet)) {
    for (auto& [path, a] : flattened_parameters()) {
      if (!given.count(path)) fail("[update] Key " + path + " of " + type_name() + " was not set.");
    }
  }
  for (auto& [slot, value] : writes) *slot = *value;
}

void Module::update(const NestedDictionary& parameters, Verify verify) { update(flatten(parameters), verify); }

std::vector<std::pair<std::string, ModulePtr>> Module::named_modules() const {
  std::vector<std::pair<std::string, ModulePtr>> out;
  std::function<void(const Module&, const std::string&)> walk = [&](const Module& m, const std::string& prefix) {
    for (const Entry& e : m.entries_) {
      std::string path = join(prefix, e.key);
      if (e.kind == Entry::Kind::module && e.module) {
        out.emplace_back(path, e.module);
        walk(*e.module, path);
      } else if (e.kind == Entry::Kind::list) {
        for (size_t i = 0; i < e.list.size(); ++i) {
          std::string p = join(path, std::to_string(i));
          out.emplace_back(p, e.list[i]);
          walk(*e.list[i], p);
        }
      }
    }
  };
  walk(*this, "");
  return out;
}

std::vector<std::pair<std::string, ModulePtr>> Module::leaf_modules() const {
  std::vector<std::pair<std::string, ModulePtr>> out;
  for (auto& [path, m] : named_modules()) {
    bool leaf = std::none_of(m->entries_.begin(), m->entries_.end(),
                             [](const Entry& e) { return e.kind != Entry::Kind::parameter; });
    if (leaf) out.emplace_back(path, m);
  }
  return out;
}

void Module::update_modules(const std::vector<std::pair<std::string, ModulePtr>>& modules) {
  std::vector<ModulePtr*> slots;
  for (auto& [path, m] : modules) {
    ModulePtr* slot = resolve_module(path);
    if (!slot) fail("[update_modules] " + type_name() + " has no module at " + path + ".");
    slots.push_back(slot);
  }
  for (size_t i = 0; i < modules.size(); ++i) *slots[i] = modules[i].second;
}

}  // namespace tamsel::mx::nn
