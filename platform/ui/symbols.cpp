#include "platform/ui/symbols.h"

#include <array>
#include <utility>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace tamsel::platform::ui {

namespace {

// Symbol → freedesktop icon name (the freedesktop icon naming standard, else the names common themes carry).
// Both tables are sized by their entries, so that two additions never disagree on a count.
constexpr auto iconNames = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"globe", "applications-internet"},
    {"xmark", "window-close"},
    {"xmark.circle.fill", "edit-clear"},
    {"checkmark", "object-select"},
    {"checkmark.circle.fill", "emblem-default"},
    {"play.fill", "media-playback-start"},
    {"pause.fill", "media-playback-pause"},
    {"stop.fill", "media-playback-stop"},
    {"stop.circle.fill", "media-playback-stop"},
    {"record.circle", "media-record"},
    {"record.circle.fill", "media-record"},
    {"magnifyingglass", "edit-find"},
    {"server.rack", "network-server"},
    {"arrow.up.forward.app", "go-jump"},
    {"waveform", "audio-x-generic"},
    {"mic", "audio-input-microphone"},
    {"mic.fill", "audio-input-microphone"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"trash", "user-trash"},
    {"chevron.up", "go-up"},
    {"chevron.down", "go-down"},
    {"arrow.uturn.backward", "edit-undo"},
    {"plus", "list-add"},
    {"plus.circle", "list-add"},
    {"plus.circle.fill", "list-add"},
    {"speaker.minus", "audio-volume-low"},
    {"speaker.wave.2", "audio-volume-high"},
    {"music.note", "audio-x-generic"},
    {"house", "go-home"},
    {"gearshape", "preferences-system"},
    {"keyboard", "input-keyboard"},
    {"sparkles", "starred"},
    {"text.book.closed", "accessories-dictionary"},
    {"character.bubble", "preferences-desktop-locale"},
    // The input devices' icons.
    {"laptopcomputer", "computer"},
    {"dot.radiowaves.up.forward", "audio-card"},
    {"headphones", "audio-headphones"},
    {"iphone", "phone"},
    {"iphone.radiowaves.left.and.right", "phone"},
    {"ipad", "pda"},
    {"display", "video-display"},
    {"waveform.circle", "audio-x-generic"},
    {"questionmark.circle", "help-about"},
    {"app", "application-x-executable"},
    {"shippingbox", "package-x-generic"},
    {"puzzlepiece.extension", "application-x-addon"},
    {"text.cursor", "insert-text"},
    {"forward.end", "media-skip-forward"},
    {"play.circle.fill", "media-playback-start"},
    {"slider.horizontal.3", "preferences-system"},
    {"speaker.wave.2.fill", "audio-volume-high"},
    {"speaker.slash.fill", "audio-volume-muted"},
    {"speaker.wave.1.fill", "audio-volume-low"},
    {"speaker.wave.3.fill", "audio-volume-high"},
    {"captions.bubble", "media-view-subtitles"},
    {"airplay.video", "video-display"},
    // The brand stills' transport and library sidebar.
    {"airplay.audio", "audio-card"},
    {"film", "video-x-generic"},
    {"tv", "video-display"},
    {"scope", "find-location"},
    // The settings rows' tiles.
    {"folder", "folder"},
    {"folder.badge.plus", "folder-new"},
    {"envelope", "mail-send"},
    {"power", "system-shutdown"},
    {"speaker.slash", "audio-volume-muted"},
    {"square.and.arrow.up", "document-send"},
    {"clock.arrow.circlepath", "document-open-recent"},
    {"arrow.down.circle", "go-down"},
    {"internaldrive", "drive-harddisk"},
    {"memorychip", "media-flash"},
    {"hammer", "applications-engineering"},
    {"ladybug", "applications-development"},
    {"command", "input-keyboard"},
    {"gearshape.2", "preferences-other"},
    {"hand.raised", "security-high"},
    {"menubar.rectangle", "preferences-desktop"},
    {"text.badge.plus", "list-add"},
    {"lock", "system-lock-screen"},
});

// Bundled outlines on a 24 × 24 grid, drawn in black (symbolPixmap recolours them).
constexpr auto bundled = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"globe",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8">)"
     R"(<circle cx="12" cy="12" r="9"/><ellipse cx="12" cy="12" rx="4" ry="9"/><path d="M3 12h18M4.5 7.5h15M4.5 16.5h15"/></svg>)"},
    {"xmark",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" stroke="#000" stroke-width="2.2" stroke-linecap="round">)"
     R"(<path d="M6 6l12 12M18 6L6 18"/></svg>)"},
    {"checkmark",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M5 12.5l4.5 4.5L19 7"/></svg>)"},
    {"mic.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="8.5" y="2.5" width="7" height="12" rx="3.5" fill="#000"/>)"
     R"(<path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"/></svg>)"},
    {"waveform",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" stroke="#000" stroke-width="2" stroke-linecap="round">)"
     R"(<path d="M3 10v4M7 6v12M11 3v18M15 7v10M19 9v6"/></svg>)"},
    {"exclamationmark.triangle.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000" fill-rule="evenodd" )"
     R"(d="M12 2.5L22.5 20.5h-21zM11 9h2v6h-2zM11 16.5h2v2h-2z"/></svg>)"},
    {"magnifyingglass",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round">)"
     R"(<circle cx="10" cy="10" r="6.5"/><path d="M15 15l6 6"/></svg>)"},
    // A screen the picture goes to: no casting system's own mark.
    {"airplay.video",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<rect x="3" y="4" width="18" height="12.5" rx="1.5"/><path d="M9 20.5h6M12 16.5v4M7.5 10.25h7.5M12 7.25l3 3-3 3"/></svg>)"},
    // The scrub card's precision hint.
    {"scope",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<circle cx="12" cy="12" r="7.5"/><circle cx="12" cy="12" r="1.5" fill="#000"/><path d="M12 1.5v5M12 17.5v5M1.5 12h5M17.5 12h5"/></svg>)"},
    {"chevron.down",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M5.5 9l6.5 6.5L18.5 9"/></svg>)"},
    {"play.fill", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M7 4l13 8-13 8z" fill="#000"/></svg>)"},
    {"pause.fill", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 4h4v16H6zM14 4h4v16h-4z" fill="#000"/></svg>)"},
    {"goforward",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round">)"
     R"(<path d="M19 12a7 7 0 1 1-2.05-4.95"/><path d="M17.5 3v4.5H13" /></svg>)"},
    {"gobackward",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round">)"
     R"(<path d="M5 12a7 7 0 1 0 2.05-4.95"/><path d="M6.5 3v4.5H11" /></svg>)"},
    // The player's transport: ten-second seeks, episodes, the options menu, full screen and back.
    {"gobackward.10",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<path d="M4 12a8 8 0 1 0 2.35-5.65"/><path d="M5.5 2.5v4.5H10"/></g>)"
     R"(<text x="12" y="15.6" font-family="sans-serif" font-size="8.5" font-weight="bold" text-anchor="middle" fill="#000">10</text></svg>)"},
    {"goforward.10",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<path d="M20 12a8 8 0 1 1-2.35-5.65"/><path d="M18.5 2.5v4.5H14"/></g>)"
     R"(<text x="12" y="15.6" font-family="sans-serif" font-size="8.5" font-weight="bold" text-anchor="middle" fill="#000">10</text></svg>)"},
    {"backward.end.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M5 5h2.5v14H5zM20 5v14L8.5 12z" fill="#000"/></svg>)"},
    {"forward.end.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M16.5 5H19v14h-2.5zM4 5v14l11.5-7z" fill="#000"/></svg>)"},
    {"ellipsis",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="#000"><circle cx="5" cy="12" r="2"/><circle cx="12" cy="12" r="2"/><circle cx="19" cy="12" r="2"/></svg>)"},
    {"arrow.up.left.and.arrow.down.right",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M4 10V4h6M4 4l6.5 6.5M20 14v6h-6M20 20l-6.5-6.5"/></svg>)"},
    {"arrow.down.right.and.arrow.up.left",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M10.5 4.5v6h-6M10.5 10.5L4 4M13.5 19.5v-6h6M13.5 13.5L20 20"/></svg>)"},
    {"chevron.left",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M15 4.5L7.5 12l7.5 7.5"/></svg>)"},
    {"stop.fill", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="5" y="5" width="14" height="14" rx="2" fill="#000"/></svg>)"},
    // The link settings' phone rows.
    {"iphone",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M10.5 18.5h3"/></svg>)"},
    {"iphone.radiowaves.left.and.right",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round">)"
     R"(<rect x="8.5" y="3.5" width="7" height="17" rx="2"/><path d="M11 17.5h2M5.5 8.5a5 5 0 0 0 0 7M18.5 8.5a5 5 0 0 1 0 7M3 6a8.5 8.5 0 0 0 0 12M21 6a8.5 8.5 0 0 1 0 12"/></svg>)"},
    // The microphone rows' check boxes, keep-open bolts and the retired area's arrow.
    {"square",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="3.5" y="3.5" width="17" height="17" rx="3.5" fill="none" stroke="#000" stroke-width="1.8"/></svg>)"},
    {"checkmark.square.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000" fill-rule="evenodd" )"
     R"(d="M6.5 2.5h11a4 4 0 0 1 4 4v11a4 4 0 0 1-4 4h-11a4 4 0 0 1-4-4v-11a4 4 0 0 1 4-4zM7 12.2l3.4 3.4L17.2 8.8l-1.4-1.4-5.4 5.4-2-2z"/></svg>)"},
    {"bolt",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M13.5 2.5L5 13.5h6l-1 8 8.5-11h-6z" fill="none" stroke="#000" stroke-width="1.7" stroke-linejoin="round"/></svg>)"},
    {"bolt.fill", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M13.5 2.5L5 13.5h6l-1 8 8.5-11h-6z" fill="#000"/></svg>)"},
    {"arrow.down.to.line",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M12 3v12M7 10.5l5 5 5-5M5 20.5h14"/></svg>)"},
    // The settings rows' tiles whose meaning Adwaita draws only in colour.
    {"menubar.rectangle",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="3" y="4.5" width="18" height="15" rx="2.5" fill="none" stroke="#000" stroke-width="1.8"/>)"
     R"(<path d="M3.9 5.4h16.2v3.6H3.9z" fill="#000"/></svg>)"},
    {"ladybug",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<ellipse cx="12" cy="14" rx="6" ry="7"/><path d="M12 7v14M9 4.5l1.5 2.5M15 4.5l-1.5 2.5M6 11H3M6 15.5H3M18 11h3M18 15.5h3"/></svg>)"},
    // The input chooser's selection marks and the sound settings' icons.
    {"circle",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="1.8"/></svg>)"},
    {"largecircle.fill.circle",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="1.8"/>)"
     R"(<circle cx="12" cy="12" r="5" fill="#000"/></svg>)"},
    {"speaker.wave.2",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M3.5 9.5h3.5l5-4v13l-5-4H3.5z" fill="#000"/><path d="M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11"/></svg>)"},
    {"speaker.minus",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M3.5 9.5h3.5l5-4v13l-5-4H3.5z" fill="#000"/><path d="M15.5 12h5"/></svg>)"},
    {"arrow.uturn.backward",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3"/></svg>)"},
    {"mic",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<rect x="8.5" y="2.5" width="7" height="12" rx="3.5"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7"/></svg>)"},
    {"sparkles",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="#000">)"
     R"(<path d="M10 3l1.8 5.2L17 10l-5.2 1.8L10 17l-1.8-5.2L3 10l5.2-1.8z"/><path d="M18 14l.9 2.1L21 17l-2.1.9L18 20l-.9-2.1L15 17l2.1-.9z"/></svg>)"},
    {"circle.dashed",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-dasharray="3.3 2.4">)"
     R"(<circle cx="12" cy="12" r="8.5"/></svg>)"},
    {"plus",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" stroke="#000" stroke-width="2" stroke-linecap="round">)"
     R"(<path d="M12 5v14M5 12h14"/></svg>)"},
    // The corrections page's rows and the enrollment's read-back.
    {"trash",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M4 6.5h16M9.5 6.5V4h5v2.5M6.5 6.5l1 13.5h9l1-13.5M10 10.5v6M14 10.5v6"/></svg>)"},
    // The player's caption chips.
    {"captions.bubble",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M5 4h14a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-8l-4.5 3.5V17H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z"/><path d="M7 9.5h4M13 9.5h4M7 12.5h7"/></svg>)"},
    {"play.circle.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000" fill-rule="evenodd" )"
     R"(d="M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20zM10 7.5l6.5 4.5-6.5 4.5z"/></svg>)"},
    {"slider.horizontal.3",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<path d="M3 6h18M3 12h18M3 18h18"/><circle cx="8" cy="6" r="2" fill="#000"/><circle cx="15" cy="12" r="2" fill="#000"/>)"
     R"(<circle cx="10" cy="18" r="2" fill="#000"/></svg>)"},
    {"speaker.wave.2.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M3.5 9.5h3.5l5-4v13l-5-4H3.5z" fill="#000"/><path d="M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11"/></svg>)"},
    {"speaker.slash.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M3.5 9.5h3.5l5-4v13l-5-4H3.5z" fill="#000"/><path d="M15.5 9.5l5 5M20.5 9.5l-5 5"/></svg>)"},
    {"speaker.wave.1.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M3.5 9.5h3.5l5-4v13l-5-4H3.5z" fill="#000"/><path d="M15.5 9a4 4 0 0 1 0 6"/></svg>)"},
    {"speaker.wave.3.fill",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M3.5 9.5h3.5l5-4v13l-5-4H3.5z" fill="#000"/><path d="M15 10a2.5 2.5 0 0 1 0 4M17 7.5a6 6 0 0 1 0 9M19.5 5a9.5 9.5 0 0 1 0 14"/></svg>)"},
    // The menu-bar panel's model row.
    {"hexagon",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linejoin="round">)"
     R"(<path d="M12 2.8l8 4.6v9.2l-8 4.6-8-4.6V7.4z"/></svg>)"},
    // The player's sign-in page: the address field's server and the code's open-the-server button.
    {"server.rack",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8">)"
     R"(<rect x="3.5" y="4" width="17" height="7" rx="1.5"/><rect x="3.5" y="13" width="17" height="7" rx="1.5"/>)"
     R"(<path d="M7.5 7.5h.01M7.5 16.5h.01" stroke-width="2.6" stroke-linecap="round"/></svg>)"},
    {"arrow.up.forward.app",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
     R"(<path d="M11 4.5H6A1.5 1.5 0 0 0 4.5 6v12A1.5 1.5 0 0 0 6 19.5h12a1.5 1.5 0 0 0 1.5-1.5v-5"/><path d="M14 4.5h5.5V10M19.5 4.5L11 13"/></svg>)"},
    // The brand stills' transport and library sidebar.
    {"airplay.audio",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<path d="M7.5 16.5a6.5 6.5 0 1 1 9 0M9.8 13.8a3.3 3.3 0 1 1 4.4 0"/></g><path d="M12 14l5 7H7z" fill="#000"/></svg>)"},
    {"house",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linejoin="round">)"
     R"(<path d="M3.5 11L12 3.5l8.5 7.5M5.5 9.5V20.5h5v-6h3v6h5V9.5"/></svg>)"},
    {"film",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8">)"
     R"(<rect x="3.5" y="3.5" width="17" height="17" rx="2"/><path d="M7.5 3.5v17M16.5 3.5v17M3.5 8h4M3.5 12h4M3.5 16h4M16.5 8h4M16.5 12h4M16.5 16h4"/></svg>)"},
    {"tv",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<rect x="2.5" y="4.5" width="19" height="13" rx="2"/><path d="M8 20.5h8"/></svg>)"},
    {"plus.circle",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round">)"
     R"(<circle cx="12" cy="12" r="8.5"/><path d="M12 8v8M8 12h8"/></svg>)"},
});

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view key) {
  for (const auto& [name, value] : table)
    if (name == key) return value;
  return std::nullopt;
}

QImage renderBundled(std::string_view svg, int pixels) {
  QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

}  // namespace

std::optional<std::string_view> freedesktopIconName(std::string_view symbol) { return lookup(iconNames, symbol); }

bool hasBundledSymbol(std::string_view symbol) { return lookup(bundled, symbol).has_value(); }

QIcon symbolIcon(std::string_view symbol) {
  if (auto name = freedesktopIconName(symbol)) {
    // The theme's monochrome variant first: a full-colour icon drawn in one colour is a blot.
    const QString named = QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));
    for (const QString& candidate : {named + QStringLiteral("-symbolic"), named}) {
      QIcon themed = QIcon::fromTheme(candidate);
      if (!themed.isNull()) return themed;
    }
  }
  if (auto svg = lookup(bundled, symbol)) return QIcon(QPixmap::fromImage(renderBundled(*svg, 64)));
  return {};
}

QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& color, double devicePixelRatio) {
  const int pixels = static_cast<int>(side * devicePixelRatio + 0.5);
  QImage image;
  if (auto svg = lookup(bundled, symbol)) {
    image = renderBundled(*svg, pixels);
  } else {
    const QIcon icon = symbolIcon(symbol);
    if (icon.isNull()) return {};
    image = icon.pixmap(pixels, pixels).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Every covered pixel takes the colour, keeping its coverage.
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

}  // namespace tamsel::platform::ui
