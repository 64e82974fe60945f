// The window's design tokens for the current theme; views read them as rootObj.theme.<token>.
import QtQuick

QtObject {
    property bool dark: false

    readonly property color bgColor: dark ? "#0c0c11" : "#ffffff"
    readonly property color surfaceColor: dark ? "#14141c" : "#ffffff"
    readonly property color surfaceHover: dark ? "#1a1a24" : "#f4f4f7"
    readonly property color borderColor: dark ? "#23232e" : "#ececed"
    readonly property color textPrimary: dark ? "#f0f0f5" : "#18181b"
    readonly property color textSecondary: dark ? "#9d9da8" : "#6e6e78"
    readonly property color textMuted: dark ? "#686877" : "#9999a4"
    readonly property color accent: "#7c3aed"
    // Links inside the message bubbles, whose dark surface is the same in both themes.
    readonly property color linkColor: "#a78bfa"
    readonly property color accentGreen: "#1a5d44"
    readonly property color success: "#10b981"
    readonly property color danger: "#ef4444"
    readonly property color warning: "#f59e0b"
}
