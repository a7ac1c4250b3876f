/*
 * Describes AppUpdateError and AppUpdateStatus to the JSON record layer. A status is written as an
 * object with messages, pct_done and error, and the error is written as its variant name.
 */
#pragma once

// How the update progress is read and written by the JSON record layer.

#include <array>
#include <tuple>

#include "kx-core/common/system/update_error.h"
#include "kx-core/kx-json/json.h"

// By the variant name: "error": "ArchiveNotFound".
template <>
struct kx_json::Enum<common::system::update::AppUpdateError> {
  using E = common::system::update::AppUpdateError;
  static constexpr std::string_view name = "AppUpdateError";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::name;
  // The size 8 matches the rows listed. Adding a row means raising it, since more initializers
  // than the size do not compile.
  static constexpr std::array<kx_json::EnumEntry<E>, 8> entries{{
      {E::InvalidSignature, "InvalidSignature"},
      {E::InvalidArchitecture, "InvalidArchitecture"},
      {E::ArchiveNotFound, "ArchiveNotFound"},
      {E::PermissionsError, "PermissionsError"},
      {E::InstallError, "InstallError"},
      {E::CleanUpError, "CleanUpError"},
      {E::BackupBinaryCreation, "BackupBinaryCreation"},
      {E::MainBinaryReplacement, "MainBinaryReplacement"},
  }};
};

template <>
struct kx_json::Record<common::system::update::AppUpdateStatus> {
  using T = common::system::update::AppUpdateStatus;
  static constexpr std::string_view name = "AppUpdateStatus";
  // The keys given here are the JSON member names, so renaming one changes the format that is read
  // and written, not just the code.
  static constexpr auto fields = std::tuple{
      kx_json::field("messages", &T::messages),
      kx_json::field("pct_done", &T::pct_done),
      kx_json::field("error", &T::error),
  };
};
KX_JSON_COMPILED_ONCE(common::system::update::AppUpdateStatus);
