// The search dialog over the user's conversations (opened with Ctrl+P): asks the backend as the user types,
// arrows move through the hits, Enter opens the conversation at the matching message.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"
import "../../js/api.js" as Api
import "../../js/format.js" as Format

Popup {
    id: modal

    required property var rootObj
    property string query: ""
    property var results: []
    property int total: 0
    property bool searching: false
    property string failure: ""
    // Answers to an older text than the current one are dropped.
    property int generation: 0
    readonly property int resultLimit: 20
    readonly property bool dark: rootObj.darkTheme
    property alias searchField: searchField
    property alias resultList: resultList

    function runSearch() {
        var text = query.trim();
        var asked = ++generation;
        if (text === "" || !rootObj.sessionToken) {
            results = [];
            total = 0;
            searching = false;
            failure = "";
            return;
        }
        searching = true;
        Api.searchConversations(rootObj.sessionToken, text, resultLimit, function (error, data) {
            if (asked !== modal.generation)
                return;
            searching = false;
            failure = error ? error : "";
            results = !error && data && Array.isArray(data.results) ? data.results : [];
            total = !error && data && data.total ? data.total : 0;
            resultList.currentIndex = results.length > 0 ? 0 : -1;
        });
    }

    function openResult(index) {
        if (index < 0 || index >= results.length)
            return;
        var hit = results[index];
        close();
        // A hit on an older version of a message opens the branch that holds it.
        rootObj.openConversation(hit.conversation.id, hit.conversation.title, hit.message_id ? hit.message_id : "", hit.on_current_branch === false);
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(640, parent ? parent.width - 80 : 640)
    height: Math.min(480, parent ? parent.height - 80 : 480)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: {
        searchField.text = "";
        results = [];
        total = 0;
        failure = "";
        searchField.forceActiveFocus();
    }

    Timer {
        id: debounce
        interval: 250
        onTriggered: modal.runSearch()
    }

    Overlay.modal: Rectangle {
        color: modal.dark ? "#99000000" : "#4d000000"
    }

    background: Rectangle {
        radius: 14
        color: modal.dark ? "#14141c" : "#ffffff"
        border.color: modal.dark ? "#23232e" : "#e4e4e7"
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 54
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 10

            Icon {
                width: 18
                height: 18
                name: "search"
                color: modal.dark ? "#9d9da8" : "#6e6e78"
            }

            TextField {
                id: searchField
                Layout.fillWidth: true
                placeholderText: modal.rootObj.t("search")
                color: modal.dark ? "#f0f0f5" : "#18181b"
                placeholderTextColor: modal.dark ? "#686877" : "#9999a4"
                font.pixelSize: 15
                background: null
                objectName: "searchModalField"
                onTextChanged: {
                    modal.query = text;
                    debounce.restart();
                }
                Keys.onDownPressed: resultList.currentIndex = Math.min(resultList.currentIndex + 1, modal.results.length - 1)
                Keys.onUpPressed: resultList.currentIndex = Math.max(resultList.currentIndex - 1, 0)
                Keys.onReturnPressed: modal.openResult(resultList.currentIndex)
                Keys.onEnterPressed: modal.openResult(resultList.currentIndex)
            }

            Rectangle {
                width: escText.implicitWidth + 12
                height: 20
                radius: 5
                color: modal.dark ? "#1f1f2a" : "#f4f4f5"

                Text {
                    id: escText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "Esc"
                    color: modal.dark ? "#9d9da8" : "#6e6e78"
                    font.pixelSize: 11
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: modal.dark ? "#23232e" : "#ececed"
        }

        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: 18
            Layout.topMargin: 6
            text: modal.query.trim() === "" ? "Sohbetlerde ara" : (modal.total + " sohbet bulundu")
            color: modal.dark ? "#686877" : "#9999a4"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.capitalization: Font.AllUppercase
            font.letterSpacing: 0.6
        }

        ListView {
            id: resultList
            objectName: "searchResults"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 6
            visible: modal.results.length > 0
            clip: true
            model: modal.results
            currentIndex: -1
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: hit
                required property int index
                required property var modelData
                readonly property bool current: ListView.isCurrentItem
                objectName: "searchHit_" + index
                width: ListView.view.width
                height: hitColumn.implicitHeight + 16
                color: current ? (modal.dark ? "#1e1a2e" : "#f5f3ff") : (hitMouse.containsMouse ? (modal.dark ? "#1a1a24" : "#fafafa") : "transparent")

                Column {
                    id: hitColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    spacing: 3

                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: hit.modelData.conversation.title ? hit.modelData.conversation.title : "Yeni Sohbet"
                        elide: Text.ElideRight
                        color: modal.dark ? "#f0f0f5" : "#18181b"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }

                    Text {
                        objectName: "searchSnippet"
                        width: parent.width
                        // Escaped by markedSnippet: only its own bold tags take effect.
                        textFormat: Text.StyledText
                        text: Format.markedSnippet(hit.modelData.snippet, hit.modelData.matches)
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: modal.dark ? "#9d9da8" : "#6e6e78"
                        font.pixelSize: 12
                    }
                }

                MouseArea {
                    id: hitMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: modal.openResult(hit.index)
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: modal.results.length === 0

            Column {
                anchors.centerIn: parent
                spacing: 8

                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 34
                    height: 34
                    name: "search"
                    color: modal.dark ? "#3a3a48" : "#d4d4d8"
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    objectName: "searchEmptyTitle"
                    text: modal.searching ? "Aranıyor..." : (modal.failure !== "" ? "Arama yapılamadı" : (modal.query.trim() === "" ? "Aramak için yazın" : "Eşleşen sonuç yok"))
                    color: modal.dark ? "#f0f0f5" : "#18181b"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: modal.failure !== "" ? modal.failure : "Sohbet başlıkları ve mesaj metinleri aranır."
                    color: modal.dark ? "#9d9da8" : "#6e6e78"
                    font.pixelSize: 13
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: modal.dark ? "#23232e" : "#ececed"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 8

            Text {
                textFormat: Text.PlainText
                text: "↑ ↓ "
                color: modal.dark ? "#9d9da8" : "#6e6e78"
                font.pixelSize: 12
            }

            Text {
                textFormat: Text.PlainText
                text: "Seç"
                color: modal.dark ? "#686877" : "#9999a4"
                font.pixelSize: 12
            }

            Rectangle {
                width: enterText.implicitWidth + 12
                height: 20
                radius: 5
                color: modal.dark ? "#1f1f2a" : "#f4f4f5"

                Text {
                    id: enterText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "Enter"
                    color: modal.dark ? "#9d9da8" : "#6e6e78"
                    font.pixelSize: 11
                }
            }

            Text {
                textFormat: Text.PlainText
                text: "Aç"
                color: modal.dark ? "#686877" : "#9999a4"
                font.pixelSize: 12
            }

            Item {
                Layout.fillWidth: true
            }
        }
    }
}
