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

    // Replies, drawn on the assistant bubble's surface (dark in both themes): a little cooler in the
    // light theme, so that the bubble matches the window around it.
    readonly property int replyBlockSpacing: 10
    readonly property int replyHeadingSpacing: 8
    readonly property color replyText: "#e8e8ee"
    readonly property color replyQuoteText: dark ? "#b4b4c6" : "#bcbccc"
    readonly property color replyQuoteBar: dark ? "#6d4bd8" : "#8b5cf6"
    readonly property color replyInlineCode: dark ? "#262636" : "#2a2840"
    readonly property color replyCodeBackground: dark ? "#0b0b12" : "#0d1117"
    readonly property color replyCodeBorder: dark ? "#2c2c3c" : "#30363d"
    readonly property color replyTableBorder: dark ? "#33334a" : "#3d3a58"
    readonly property color replyRule: dark ? "#2c2c3c" : "#34324a"
    // KSyntaxHighlighting's theme for code blocks; both are dark, like the bubble.
    readonly property string replyCodeTheme: dark ? "Breeze Dark" : "GitHub Dark"
}
