// A table in a card: a header row from the column list and one row per model entry from the caller's delegate.
import QtQuick
import QtQuick.Layouts

Card {
    id: table

    // [{ "title": text, "share": relative width }]; a delegate places its cells with columnX and columnWidth.
    property var columns: []
    property var model: []
    property Component rowDelegate: null
    property string emptyText: ""
    property int rowHeight: 56
    readonly property real innerWidth: width - 32
    readonly property real totalShare: {
        var sum = 0;
        for (var i = 0; i < columns.length; ++i)
            sum += columns[i].share;
        return sum > 0 ? sum : 1;
    }
    readonly property int rowCount: rows.count

    function columnX(index) {
        var x = 0;
        for (var i = 0; i < index; ++i)
            x += columns[i].share;
        return 16 + innerWidth * x / totalShare;
    }

    function columnWidth(index) {
        return innerWidth * columns[index].share / totalShare;
    }

    implicitHeight: header.height + body.implicitHeight + 8

    Rectangle {
        id: header
        width: parent.width
        height: 40
        radius: table.radius
        color: table.rootObj.darkTheme ? "#101017" : "#fafafa"

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }

        Repeater {
            model: table.columns

            delegate: Text {
                textFormat: Text.PlainText
                required property int index
                required property var modelData
                x: table.columnX(index)
                width: table.columnWidth(index)
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.title
                elide: Text.ElideRight
                color: table.rootObj.theme.textMuted
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.capitalization: Font.AllUppercase
                font.letterSpacing: 0.6
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: table.rootObj.theme.borderColor
        }
    }

    Column {
        id: body
        anchors.top: header.bottom
        width: parent.width

        Text {
            textFormat: Text.PlainText
            visible: table.emptyText !== ""
            width: parent.width
            height: 72
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: table.emptyText
            color: table.rootObj.theme.textSecondary
            font.pixelSize: 13
        }

        Repeater {
            id: rows
            model: table.model

            delegate: Item {
                id: rowItem
                required property int index
                required property var modelData
                width: body.width
                height: table.rowHeight

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 1
                    anchors.rightMargin: 1
                    color: rowHover.hovered ? table.rootObj.theme.surfaceHover : "transparent"
                }

                HoverHandler {
                    id: rowHover
                }

                // The delegate's root declares "rowData", which receives this row's entry.
                Loader {
                    id: cellLoader
                    anchors.fill: parent
                    sourceComponent: table.rowDelegate
                }

                Binding {
                    target: cellLoader.item
                    property: "rowData"
                    value: rowItem.modelData
                    when: cellLoader.status === Loader.Ready
                }

                Rectangle {
                    visible: rowItem.index < rows.count - 1
                    anchors.bottom: parent.bottom
                    x: 16
                    width: parent.width - 32
                    height: 1
                    color: table.rootObj.theme.borderColor
                }
            }
        }
    }
}
