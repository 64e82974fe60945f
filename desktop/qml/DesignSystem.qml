// The product palette in one place, for reference by designers and future themes.
import QtQuick

QtObject {
    readonly property color accent: "#7c3aed"
    readonly property color accentGreen: "#1a5d44"
    readonly property color success: "#10b981"
    readonly property color danger: "#ef4444"
    readonly property color warning: "#f59e0b"

    readonly property QtObject dark: QtObject {
        readonly property color bg: "#0c0c11"
        readonly property color surface: "#14141c"
        readonly property color surfaceHover: "#1a1a24"
        readonly property color border: "#23232e"
        readonly property color textPrimary: "#f0f0f5"
        readonly property color textSecondary: "#9d9da8"
        readonly property color textMuted: "#686877"
    }

    readonly property QtObject light: QtObject {
        readonly property color bg: "#ffffff"
        readonly property color surface: "#ffffff"
        readonly property color surfaceHover: "#f4f4f7"
        readonly property color border: "#ececed"
        readonly property color textPrimary: "#18181b"
        readonly property color textSecondary: "#6e6e78"
        readonly property color textMuted: "#9999a4"
    }
}
