#pragma once
// The word tables behind name cleaning, all in lower case. Roles mark a
// participant's part in the meeting, particles may stand in lower case inside
// a name, and stop words are interface vocabulary: a line holding one of them
// as a word is a button, a menu or a caption, not a person.

#include <array>
#include <string_view>

namespace plinthora::names {

inline constexpr std::array<std::string_view, 22> ROLE_WORDS = {
    "me",        "ik",        "you",       "jij",        "host",        "gast",        "vous",    "guest",
    "cohost",    "extern",    "co-host",   "invité",     "speaker",     "external",    "invitée", "organizer",
    "organiser", "presenter", "moderator", "unverified", "organisator", "organisateur"};

inline constexpr std::array<std::string_view, 23> PARTICLES = {
    "y",   "de",  "da",  "di",  "du",  "le",  "la",  "el",  "al",  "'t",  "d'", "van",
    "der", "den", "het", "ter", "ten", "von", "bin", "ibn", "dos", "das", "del"};

inline constexpr std::array<std::string_view, 189> STOP_WORDS = {
    "mute",       "unmute",      "muted",      "video",        "camera",       "share",
    "sharing",    "screen",      "chat",       "people",       "participants", "participant",
    "leave",      "end",         "more",       "reactions",    "react",        "raise",
    "hand",       "apps",        "view",       "gallery",      "recording",    "record",
    "live",       "captions",    "caption",    "settings",     "meeting",      "meetings",
    "meet",       "zoom",        "teams",      "microsoft",    "google",       "webex",
    "join",       "present",     "presenting", "presentation", "stop",         "start",
    "everyone",   "waiting",     "room",       "rooms",        "security",     "breakout",
    "whiteboard", "notes",       "details",    "info",         "invite",       "copy",
    "close",      "cancel",      "mic",        "microphone",   "audio",        "sound",
    "call",       "calls",       "calendar",   "activity",     "files",        "actions",
    "layout",     "background",  "effects",    "filters",      "full",         "pin",
    "spotlight",  "connected",   "connecting", "reconnecting", "transcript",   "transcription",
    "search",     "help",        "home",       "welcome",      "new",          "message",
    "messages",   "type",        "send",       "reply",        "options",      "minimize",
    "maximize",   "window",      "tab",        "tabs",         "edit",         "file",
    "history",    "bookmarks",   "profiles",   "untitled",     "loading",      "lobby",
    "admit",      "deny",        "allow",      "remove",       "add",          "show",
    "hide",       "panel",       "polls",      "poll",         "questions",    "q&a",
    "toolbar",    "speakers",    "headphones", "volume",       "network",      "quality",
    "turn",       "on",          "off",        "is",           "are",          "the",
    "and",        "of",          "to",         "in",           "for",          "with",
    "your",       "has",         "joined",     "left",         "talking",      "speaking",
    "now",        "here",        "hd",         "copilot",      "ai",           "companion",
    "summary",    "huddle",      "slack",      "dempen",       "delen",        "deelnemers",
    "verlaten",   "vergadering", "opnemen",    "weergave",     "reacties",     "chatten",
    "microfoon",  "beëindigen",  "hand",       "opsteken",     "instellingen", "meer",
    "iedereen",   "aan",         "uit",        "scherm",       "vergaderen",   "onderschriften",
    "wachtkamer", "couper",      "partager",   "quitter",      "réunion",      "enregistrement",
    "affichage",  "réactions",   "micro",      "afficher",     "plus",         "lever",
    "main",       "paramètres",  "écran",      "tout",         "monde",        "sous-titres",
    "salle",      "attente",     "participer"};

}  // namespace plinthora::names
