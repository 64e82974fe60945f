// The MCP manager: the built-in tool servers and their state; adding and importing only answer with a toast.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "mcpPage"

    readonly property var servers: [
        {
            "name": "filesystem",
            "transport": "stdio",
            "command": "npx @modelcontextprotocol/server-filesystem D:/zinth",
            "emoji": "📁",
            "tint": "#10b981",
            "tools": 11
        },
        {
            "name": "github",
            "transport": "stdio",
            "command": "npx @modelcontextprotocol/server-github",
            "emoji": "🐙",
            "tint": "#7c3aed",
            "tools": 26
        },
        {
            "name": "sqlite",
            "transport": "stdio",
            "command": "uvx mcp-server-sqlite --db-path data/zinth.db",
            "emoji": "🗄️",
            "tint": "#3b82f6",
            "tools": 6
        },
        {
            "name": "browser",
            "transport": "http",
            "command": "http://127.0.0.1:3920/mcp",
            "emoji": "🌐",
            "tint": "#f59e0b",
            "tools": 14
        }
    ]

    title: "MCP (Model Context Protocol) Yöneticisi"
    subtitle: "ZINTH'in kullanabildiği araç sunucuları; her biri kendi araçlarını modele sunar."
    icon: "plug"

    actions: [
        ActionButton {
            objectName: "importJson"
            rootObj: page.rootObj
            icon: "doc"
            label: "JSON İçe Aktar"
            onClicked: page.rootObj.showToast("Claude Desktop yapılandırması başarıyla senkronize edildi", false)
        },
        ActionButton {
            objectName: "addServer"
            rootObj: page.rootObj
            primary: true
            icon: "plus"
            label: "Sunucu Ekle"
            onClicked: page.rootObj.showToast("Yeni MCP sunucusu eklendi", false)
        }
    ]

    SectionTitle {
        Layout.fillWidth: true
        rootObj: page.rootObj
        text: "Sunucular"
        note: page.servers.length + " aktif"
    }

    Repeater {
        model: page.servers

        delegate: EntryRow {
            required property var modelData
            Layout.fillWidth: true
            rootObj: page.rootObj
            emoji: modelData.emoji
            tint: modelData.tint
            title: modelData.name
            description: modelData.command
            badges: [
                {
                    "text": "Aktif",
                    "tint": "#10b981"
                },
                {
                    "text": modelData.transport,
                    "tint": "#6e6e78"
                }
            ]
            meta: modelData.tools + " araç"
        }
    }
}
