// The start page: the greeting and a composer whose message opens the chat.
import QtQuick
import QtQuick.Layouts
import "../components"

Item {
    id: page

    property string token: ""
    property var user: null
    required property var rootObj
    property alias composer: composer

    // Called after sign-ins and when conversations change; the page keeps no list of its own.
    function loadRecent() {
    }

    // Typing can start as soon as the page shows.
    onVisibleChanged: if (visible)
        composer.textArea.forceActiveFocus()
    Component.onCompleted: composer.textArea.forceActiveFocus()

    ColumnLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 64, 760)
        height: parent.height
        spacing: 28

        Item {
            Layout.fillHeight: true
        }

        Hero {
            Layout.alignment: Qt.AlignHCenter
            rootObj: page.rootObj
        }

        Composer {
            id: composer
            Layout.fillWidth: true
            rootObj: page.rootObj
            onSend: function (messageText) {
                page.rootObj.openChat(messageText);
            }
        }

        Pill {
            Layout.alignment: Qt.AlignLeft
            Layout.topMargin: -16
            rootObj: page.rootObj
            icon: "folder"
            label: page.rootObj.t("no_workspace")
            onClicked: page.rootObj.openNewWorkspaceModal()
        }

        Item {
            Layout.fillHeight: true
            Layout.preferredHeight: 1.4
        }
    }
}
