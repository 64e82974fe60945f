// Knowledge bases: the empty state and the start of the creation wizard.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "knowledgePage"

    showHeader: false

    FeatureHeader {
        Layout.fillWidth: true
        rootObj: page.rootObj
        title: "Build an AI-Native"
        accentTitle: "Knowledge"
        subtitle: "Turn documents, notes and wikis into a knowledge base that ZINTH can search and cite."
        onRefresh: page.rootObj.showToast("Yenilendi", false)
    }

    Card {
        Layout.fillWidth: true
        implicitHeight: 380
        rootObj: page.rootObj

        EmptyState {
            anchors.centerIn: parent
            rootObj: page.rootObj
            icon: "book"
            title: "No knowledge bases yet"
            text: "Create one from a folder of files, a website or a wiki export."
            buttonLabel: "Create knowledge base"
            onActivated: page.rootObj.showToast("Bilgi Bankası Sihirbazı Başlatıldı", false)
        }
    }
}
