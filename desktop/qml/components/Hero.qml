// The greeting of the home page and of an empty chat: an illustration, the title and the prompt line.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: hero

    required property var rootObj
    readonly property bool dark: rootObj.darkTheme
    readonly property bool coding: rootObj.appMode === "coding"

    spacing: 14

    Canvas {
        id: art
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: hero.coding ? 170 : 80
        Layout.preferredHeight: 72

        // The picture follows the mode and the theme.
        property bool coding: hero.coding
        property bool dark: hero.dark
        onCodingChanged: requestPaint()
        onDarkChanged: requestPaint()
        onWidthChanged: requestPaint()

        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            var ink = dark ? "#d4d4dc" : "#27272a";
            if (coding) {
                // A tree with an apple, the year, and a round stamp.
                ctx.fillStyle = dark ? "#1f6f4a" : "#2f8f5b";
                ctx.beginPath();
                ctx.arc(20, 26, 17, 0, Math.PI * 2);
                ctx.fill();
                ctx.fillStyle = dark ? "#8b5e3c" : "#7c4a23";
                ctx.fillRect(17, 40, 6, 26);
                ctx.fillStyle = "#ef4444";
                ctx.beginPath();
                ctx.arc(28, 31, 4, 0, Math.PI * 2);
                ctx.fill();
                ctx.fillStyle = ink;
                ctx.font = "bold 22px sans-serif";
                ctx.fillText("1666", 44, 46);
                ctx.strokeStyle = "#7c3aed";
                ctx.lineWidth = 1.5;
                ctx.beginPath();
                ctx.arc(138, 36, 30, 0, Math.PI * 2);
                ctx.stroke();
                ctx.beginPath();
                ctx.arc(138, 36, 25, 0, Math.PI * 2);
                ctx.stroke();
                ctx.fillStyle = "#7c3aed";
                ctx.font = "bold 8px sans-serif";
                ctx.textAlign = "center";
                ctx.fillText("The Apple", 138, 34);
                ctx.font = "6px sans-serif";
                ctx.fillText("Gravity - 1666", 138, 45);
            } else {
                // A yellow flower on a stem with a bee.
                ctx.strokeStyle = "#2f8f5b";
                ctx.lineWidth = 3;
                ctx.beginPath();
                ctx.moveTo(36, 36);
                ctx.lineTo(36, 70);
                ctx.stroke();
                ctx.fillStyle = "#facc15";
                for (var i = 0; i < 8; ++i) {
                    var a = i * Math.PI / 4;
                    ctx.beginPath();
                    ctx.ellipse(36 + Math.cos(a) * 11 - 6, 26 + Math.sin(a) * 11 - 6, 12, 12);
                    ctx.fill();
                }
                ctx.fillStyle = "#92400e";
                ctx.beginPath();
                ctx.arc(36, 26, 7, 0, Math.PI * 2);
                ctx.fill();
                ctx.fillStyle = "#f59e0b";
                ctx.beginPath();
                ctx.ellipse(60, 6, 14, 10);
                ctx.fill();
                ctx.fillStyle = ink;
                ctx.fillRect(65, 6, 2, 10);
                ctx.fillRect(69, 6, 2, 10);
            }
        }
    }

    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Beyond Coding"
        color: hero.rootObj.textPrimary
        font.pixelSize: 34
        font.weight: Font.Bold
        font.letterSpacing: -0.5
    }

    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 8

        Text {
            visible: text !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: hero.rootObj.t("what_can")
            color: hero.rootObj.textSecondary
            font.pixelSize: 17
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: pillText.implicitWidth + 22
            height: 28
            radius: 14
            color: pillMouse.containsMouse ? (hero.dark ? "#241d3d" : "#ede9fe") : (hero.dark ? "#1d1838" : "#f5f3ff")
            border.color: hero.dark ? "#3b2f6b" : "#ddd6fe"

            Text {
                id: pillText
                anchors.centerIn: parent
                text: "ZINTH ▾"
                color: "#7c3aed"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }

            MouseArea {
                id: pillMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: hero.rootObj.showToast("ZINTH v2.0 Ultra-Low Latency Engine", false)
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: hero.rootObj.t("help_build")
            color: hero.rootObj.textSecondary
            font.pixelSize: 17
        }
    }
}
