// The month every usage view of the console follows, newest first.
import QtQuick
import QtQuick.Controls

ComboBox {
    id: picker

    required property var rootObj
    // Month keys "yyyy-MM", the current month first.
    property var periods: []
    readonly property string period: currentIndex >= 0 && currentIndex < periods.length ? periods[currentIndex] : ""

    // Keeps the chosen month when the list is renewed, else falls back to the current month.
    function choose(key) {
        var index = periods.indexOf(key);
        currentIndex = index >= 0 ? index : 0;
    }

    implicitWidth: 132
    implicitHeight: 32
    model: periods
    focusPolicy: Qt.StrongFocus
    font.pixelSize: 13
    Accessible.name: rootObj.t("admin_period")

    onPeriodsChanged: choose(period)

    contentItem: Text {
        leftPadding: 12
        verticalAlignment: Text.AlignVCenter
        text: picker.displayText
        textFormat: Text.PlainText
        color: picker.rootObj.theme.textPrimary
        font.pixelSize: 13
        font.weight: Font.Medium
    }

    background: Rectangle {
        radius: 8
        color: picker.hovered ? picker.rootObj.theme.surfaceHover : picker.rootObj.theme.surfaceColor
        border.color: picker.activeFocus ? "#7c3aed" : picker.rootObj.theme.borderColor
        border.width: picker.activeFocus ? 2 : 1
    }
}
