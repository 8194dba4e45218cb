#pragma once

// The shell's own rejections of a page's call; the pages show them like any other error text.
namespace norvexia_recorder_lib::shell::texts {

inline constexpr const char* kUnknownCommand = "Neznámý příkaz: {}";
inline constexpr const char* kRefused = "Příkaz {} není z této stránky povolen.";
inline constexpr const char* kNotOffered = "Příkaz {} není k dispozici.";
inline constexpr const char* kBadArgument = "Příkaz {}: chybí nebo je chybný argument {}.";
inline constexpr const char* kWindowFailed = "Okno nelze ovládat: {}";
inline constexpr const char* kFailed = "Příkaz {} se nepodařilo provést.";
inline constexpr const char* kUnreadableCall = "Volání stránky nelze přečíst.";
// A command that needs the application state before the set-up has stored it: the command and the key
// under which it asks for the state.
inline constexpr const char* kStateMissing = "Příkaz {}: stav aplikace ({}) ještě není k dispozici.";

}  // namespace norvexia_recorder_lib::shell::texts
