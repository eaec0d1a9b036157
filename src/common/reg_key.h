// A registry key held open by path, over the platform's registry store.
#pragma once

#include "platform/registry_store.h"

class ZRegKey {
 public:
  ZRegKey() = default;
  ~ZRegKey() { Close(); }
  ZRegKey(const ZRegKey&) = delete;
  ZRegKey& operator=(const ZRegKey&) = delete;

  // Creates or opens the key for writing; when writing is refused, opens it for reading.
  bool Open(RegistryRoot root, WStringView path);
  // Reads a string value of at most 259 characters; false when the key is closed, or the value
  // is missing or longer.
  bool QueryString(WStringView name, WString& out) const;
  // Stores a string value; false when the key is closed, read-only or the store refuses it.
  bool SetString(WStringView name, WStringView text);
  void Close();

  bool isOpen() const { return open_; }
  bool isWritable() const { return writable_; }

 private:
  RegistryRoot root_ = RegistryRoot::kClassesRoot;
  WString path_;
  bool open_ = false;
  bool writable_ = false;
};
