// The application's fixed identity.
#pragma once

namespace quorva::config {
inline constexpr const char* kProductName = "Quorva";
inline constexpr const char* kIdentifier = "Quorva";
// GApplication ids need a dot; derived from the identifier.
inline constexpr const char* kApplicationId = "app.quorva.Quorva";
inline constexpr const char* kPackageName = "quorva-desktop";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kDatabaseConnection = "sqlite:quorva.sqlite";
// The web view's own scheme for the built-in assets; `quorva` is the deep-link scheme.
inline constexpr const char* kAssetScheme = "quorva-app";
inline constexpr const char* kAssetOrigin = "quorva-app://localhost";
}  // namespace quorva::config
