// One RemixIcon glyph drawn by name, in a colour, at 85 % of the smaller side.
import QtQuick

Item {
    id: icon

    property string name: "dots"
    property color color: "#6e6e78"
    readonly property int codepoint: glyphs.hasOwnProperty(name) ? glyphs[name] : glyphs["dots"]
    readonly property var glyphs: ({
            "folder": 0xed54 // ri-folder-3-line
            ,
            "chat": 0xeb4d // ri-chat-1-line
            ,
            "bot": 0xf3d8 // ri-robot-2-line
            ,
            "cpu": 0xebf0 // ri-cpu-line
            ,
            "plug": 0xf017 // ri-plug-2-line
            ,
            "book": 0xeadb // ri-book-open-line
            ,
            "link": 0xeeaf // ri-link-m
            ,
            "puzzle": 0xf44f // ri-puzzle-2-line
            ,
            "gear": 0xf0e6 // ri-settings-3-line
            ,
            "sliders": 0xec9d // ri-equalizer-line
            ,
            "edit": 0xefe0 // ri-pencil-line
            ,
            "plus": 0xea13 // ri-add-line
            ,
            "x": 0xeb99 // ri-close-line
            ,
            "minus": 0xf1af // ri-subtract-line
            ,
            "search": 0xf0d1 // ri-search-line
            ,
            "send": 0xf0da // ri-send-plane-line
            ,
            "arrow": 0xea6c // ri-arrow-right-line
            ,
            "chevron": 0xea6e // ri-arrow-right-s-line
            ,
            "swap": 0xea62 // ri-arrow-left-right-line
            ,
            "check": 0xeb7b // ri-check-line
            ,
            "bell": 0xef9a // ri-notification-line
            ,
            "clock": 0xf20f // ri-time-line
            ,
            "mic": 0xef50 // ri-mic-line
            ,
            "clip": 0xea84 // ri-attachment-2
            ,
            "image": 0xee4b // ri-image-line
            ,
            "doc": 0xed0f // ri-file-text-line
            ,
            "waveform": 0xf162 // ri-sound-module-line
            ,
            "shield": 0xf108 // ri-shield-line
            ,
            "gift": 0xedbb // ri-gift-line
            ,
            "globe": 0xedcf // ri-global-line
            ,
            "cloud": 0xeb9d // ri-cloud-line
            ,
            "desktop": 0xebca // ri-computer-line
            ,
            "moon": 0xef75 // ri-moon-line
            ,
            "sun": 0xf1bf // ri-sun-line
            ,
            "home": 0xee2b // ri-home-line
            ,
            "terminal": 0xf1f6 // ri-terminal-box-line
            ,
            "code": 0xebad // ri-code-s-slash-line
            ,
            "brain": 0xf2f7 // ri-brain-line
            ,
            "bolt": 0xed3d // ri-flashlight-line
            ,
            "rocket": 0xf094 // ri-rocket-2-line
            ,
            "flower": 0xf40a // ri-flower-line
            ,
            "sparkle": 0xf36d // ri-sparkling-line
            ,
            "sparkle_accent": 0xf36d // ri-sparkling-line
            ,
            "layers": 0xf181 // ri-stack-line
            ,
            "chart": 0xea96 // ri-bar-chart-2-line
            ,
            "dots": 0xef77 // ri-more-2-line
            ,
            "square": 0xeb99 // ri-close-line
            ,
            "duck": 0xf40a // ri-flower-line
            ,
            "logo": 0xf3d8 // ri-robot-2-line
            ,
            // Glyphs of the window's own controls.
            "back": 0xea60 // ri-arrow-left-line
            ,
            "forward": 0xea6c // ri-arrow-right-line
            ,
            "up": 0xea76 // ri-arrow-up-line
            ,
            "stop": 0xf1a0 // ri-stop-fill
            ,
            "trash": 0xec2a // ri-delete-bin-line
            ,
            "warning": 0xeca1 // ri-error-warning-line
            ,
            "panel": 0xee94 // ri-layout-left-line
            ,
            "maximize": 0xeb7f // ri-checkbox-blank-line
            ,
            "restore": 0xeb87 // ri-checkbox-multiple-blank-line
            ,
            "refresh": 0xf064 // ri-refresh-line
            ,
            "user": 0xf264 // ri-user-line
            ,
            "caret": 0xea4e // ri-arrow-down-s-line
            ,
            "pushpin": 0xf039 // ri-pushpin-line
            ,
            "download": 0xec5a // ri-download-line
            ,
            "upload": 0xf250 // ri-upload-line
        })

    implicitWidth: 18
    implicitHeight: 18

    FontLoader {
        id: remix
        source: "qrc:/fonts/remixicon.ttf"
    }

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: String.fromCodePoint(icon.codepoint)
        color: icon.color
        font.family: remix.name
        font.pixelSize: Math.max(1, Math.round(Math.min(icon.width, icon.height) * 0.85))
        renderType: Text.QtRendering
    }
}
