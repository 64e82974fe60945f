// One choice of a few, as a row of buttons; the caller keeps `current` and answers `chosen`.
import QtQuick

Row {
    id: row

    required property var rootObj
    // [{ "value": text, "label": text }]
    property var options: []
    property string current: ""
    property color tint: "#7c3aed"

    signal chosen(string value)

    spacing: 6

    Repeater {
        model: row.options

        delegate: ConsoleButton {
            required property var modelData
            objectName: "choice_" + modelData.value
            rootObj: row.rootObj
            text: modelData.label
            selected: row.current === modelData.value
            tint: row.tint
            onClicked: row.chosen(modelData.value)
        }
    }
}
