// A rounded surface with a hairline border, the frame of most page content.
import QtQuick

Rectangle {
    id: card

    required property var rootObj
    property bool hoverable: false
    property bool highlighted: false
    readonly property bool hovered: hover.hovered

    radius: 12
    color: hoverable && hover.hovered ? rootObj.theme.surfaceHover : rootObj.theme.surfaceColor
    border.color: highlighted ? "#7c3aed" : rootObj.theme.borderColor
    border.width: highlighted ? 2 : 1

    HoverHandler {
        id: hover
        enabled: card.hoverable
    }
}
