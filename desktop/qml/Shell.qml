// The main window: owner of the session, the current page, theme, language and the shared dialogs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"
import "pages"
import "js/api.js" as Api

ApplicationWindow {
    id: root

    // Session (nothing of it is written anywhere; every start begins signed out).
    property string sessionToken: ""
    property var currentUser: null
    property bool backendOnline: false
    property bool signingIn: false
    readonly property bool requiresLogin: typeof zinthMode !== "undefined" && zinthMode === "login"
    property int devSignInRetries: 0
    readonly property string devEmail: "dev@zinth.local"
    readonly property string devName: "ZINTH Developer"

    // Navigation and presentation state.
    property string currentPage: "home"
    property string previousPage: "home"
    property string placeholderTitle: ""
    property string placeholderDescription: ""
    property bool chatTabOpen: false
    property string selectedModel: "AUTO"
    property string appMode: "coding"
    property bool darkTheme: false
    property string appLanguage: "tr"
    property bool sidebarVisible: true
    property int unreadNotifications: 0
    // The signed-in user's monthly allowance as the backend last reported it (null before that).
    property var quota: null
    property alias notifications: notificationModel

    readonly property var pageIndexes: ({
            "home": 0,
            "chat": 1,
            "settings": 2,
            "placeholder": 3,
            "repo_wiki": 4,
            "knowledge": 5,
            "sites": 6,
            "automations": 7,
            "extensions": 8,
            "attention": 9,
            "chats": 10,
            "models": 11,
            "projects": 12,
            "agents": 13,
            "mcp": 14,
            "skills": 15,
            "connectors": 16,
            "plugins": 17,
            "admin": 18
        })

    readonly property var languages: [
        {
            "code": "tr",
            "name": "Türkçe",
            "flag": "🇹🇷"
        },
        {
            "code": "en",
            "name": "English",
            "flag": "🇬🇧"
        },
        {
            "code": "de",
            "name": "Deutsch",
            "flag": "🇩🇪"
        },
        {
            "code": "fr",
            "name": "Français",
            "flag": "🇫🇷"
        },
        {
            "code": "es",
            "name": "Español",
            "flag": "🇪🇸"
        },
        {
            "code": "pt",
            "name": "Português",
            "flag": "🇵🇹"
        },
        {
            "code": "ru",
            "name": "Русский",
            "flag": "🇷🇺"
        },
        {
            "code": "ja",
            "name": "日本語",
            "flag": "🇯🇵"
        },
        {
            "code": "ko",
            "name": "한국어",
            "flag": "🇰🇷"
        },
        {
            "code": "zh",
            "name": "中文",
            "flag": "🇨🇳"
        }
    ]

    readonly property var tr_map: ({
            "tr": {
                "projects": "Projeler",
                "chats": "Sohbetler",
                "agent_sessions": "Ajan Oturumları",
                "models": "Modeller",
                "mcp_manager": "MCP Yöneticisi",
                "skills_library": "Skills Kitaplığı",
                "connectors": "Bağlayıcılar",
                "plugins": "Eklentiler",
                "settings": "Ayarlar",
                "new_task": "Yeni Görev",
                "search": "Ara...",
                "sign_in": "Giriş Yap",
                "sign_in_google": "Google ile Giriş Yap",
                "register": "Kayıt Ol",
                "email": "E-posta Adresi",
                "password": "Şifre",
                "name": "Ad Soyad",
                "welcome": "Hoş geldiniz",
                "language": "Dil",
                "theme": "Tema",
                "ask_every_time": "Her seferinde sor",
                "ask_every_time_desc": "Komutlar, harici düzenlemeler ve internet erişimi öncesi onay ister",
                "auto_approve": "Otomatik onayla",
                "auto_approve_desc": "Yalnızca yüksek riskli işlemlerde onay ister",
                "full_access": "Tam erişim",
                "full_access_desc": "Onay sormaz — dosyalara, terminale ve ağa tam erişim",
                "pro_plan": "Pro Plan",
                "dark": "Koyu",
                "light": "Açık",
                "no_workspace": "Çalışma alanı seçilmedi",
                "dictate_placeholder": "Bir görev yazın veya sesli komut için mikrofonu basılı tutun...",
                "what_can": "",
                "help_build": "ne oluşturmanıza yardımcı olabilir?",
                "add_file": "Dosya Ekle",
                "add_folder": "Klasör Ekle",
                "task_history": "Görev geçmişi",
                "manage_models": "Modelleri yönet...",
                "back_to_app": "Uygulamaya dön",
                "or_text": "veya",
                "file_menu": "Dosya",
                "edit_menu": "Düzenle",
                "view_menu": "Görünüm",
                "help_menu": "Yardım",
                "api_keys": "API Anahtarları",
                "api_keys_desc": "OpenAI API'si ile çalışan editörler, komut satırı araçları ve betikler bu anahtarlarla ZINTH'i aylık kotanız dahilinde kullanır. Temel adres: http://127.0.0.1:8080/v1",
                "api_key_name": "Anahtar adı",
                "api_key_create": "Anahtar oluştur",
                "api_key_once": "Bu anahtarı şimdi kopyalayın: bir daha gösterilmeyecek.",
                "api_key_copy": "Kopyala",
                "api_key_copied": "Anahtar panoya kopyalandı",
                "api_key_revoke": "İptal et",
                "api_key_revoked": "İptal edildi",
                "api_key_created": "Oluşturuldu",
                "api_key_last_used": "Son kullanım",
                "api_key_never_used": "Hiç kullanılmadı",
                "api_key_empty": "Henüz API anahtarınız yok.",
                "api_key_loading": "Yükleniyor...",
                "api_key_sign_in": "API anahtarları için giriş yapın."
            },
            "en": {
                "projects": "Projects",
                "chats": "Chats",
                "agent_sessions": "Agent Sessions",
                "models": "Models",
                "mcp_manager": "MCP Manager",
                "skills_library": "Skills Library",
                "connectors": "Connectors",
                "plugins": "Plugins",
                "settings": "Settings",
                "new_task": "New Task",
                "search": "Search...",
                "sign_in": "Sign In",
                "sign_in_google": "Sign in with Google",
                "register": "Register",
                "email": "Email Address",
                "password": "Password",
                "name": "Full Name",
                "welcome": "Welcome",
                "language": "Language",
                "theme": "Theme",
                "ask_every_time": "Ask every time",
                "ask_every_time_desc": "Prompts before commands, external edits, and network access",
                "auto_approve": "Auto approve",
                "auto_approve_desc": "Only asks when a potential risk is detected",
                "full_access": "Full access",
                "full_access_desc": "Never asks — full access to files, terminal, and network",
                "pro_plan": "Pro Plan",
                "dark": "Dark",
                "light": "Light",
                "no_workspace": "No workspace selected",
                "dictate_placeholder": "Describe a task or hold mouse on mic to dictate...",
                "what_can": "What can",
                "help_build": "help you build?",
                "add_file": "Add file",
                "add_folder": "Add folder",
                "task_history": "Task history",
                "manage_models": "Manage models...",
                "back_to_app": "Back to app",
                "or_text": "or",
                "file_menu": "File",
                "edit_menu": "Edit",
                "view_menu": "View",
                "help_menu": "Help",
                "api_keys": "API Keys",
                "api_keys_desc": "Editors, command-line tools and scripts that speak the OpenAI API use ZINTH with these keys, under your monthly allowance. Base URL: http://127.0.0.1:8080/v1",
                "api_key_name": "Key name",
                "api_key_create": "Create key",
                "api_key_once": "Copy this key now: it will not be shown again.",
                "api_key_copy": "Copy",
                "api_key_copied": "Key copied to the clipboard",
                "api_key_revoke": "Revoke",
                "api_key_revoked": "Revoked",
                "api_key_created": "Created",
                "api_key_last_used": "Last used",
                "api_key_never_used": "Never used",
                "api_key_empty": "You have no API keys yet.",
                "api_key_loading": "Loading...",
                "api_key_sign_in": "Sign in to manage API keys."
            },
            "de": {
                "projects": "Projekte",
                "chats": "Chats",
                "agent_sessions": "Agentensitzungen",
                "models": "Modelle",
                "mcp_manager": "MCP-Verwaltung",
                "skills_library": "Skills-Bibliothek",
                "connectors": "Konnektoren",
                "plugins": "Plugins",
                "settings": "Einstellungen",
                "new_task": "Neue Aufgabe",
                "search": "Suchen...",
                "sign_in": "Anmelden",
                "sign_in_google": "Mit Google anmelden",
                "register": "Registrieren",
                "email": "E-Mail-Adresse",
                "password": "Passwort",
                "name": "Vollständiger Name",
                "welcome": "Willkommen",
                "language": "Sprache",
                "theme": "Design",
                "ask_every_time": "Jedes Mal fragen",
                "ask_every_time_desc": "Fragt vor Befehlen, externen Änderungen und Netzwerkzugriffen nach",
                "auto_approve": "Automatisch genehmigen",
                "auto_approve_desc": "Fragt nur nach, wenn ein mögliches Risiko erkannt wird",
                "full_access": "Vollzugriff",
                "full_access_desc": "Fragt nie — voller Zugriff auf Dateien, Terminal und Netzwerk",
                "pro_plan": "Pro-Tarif",
                "dark": "Dunkel",
                "light": "Hell",
                "no_workspace": "Kein Arbeitsbereich ausgewählt",
                "dictate_placeholder": "Beschreibe eine Aufgabe oder halte das Mikrofon gedrückt, um zu diktieren...",
                "what_can": "Was kann",
                "help_build": "dir beim Erstellen helfen?",
                "add_file": "Datei hinzufügen",
                "add_folder": "Ordner hinzufügen",
                "task_history": "Aufgabenverlauf",
                "manage_models": "Modelle verwalten...",
                "back_to_app": "Zurück zur App",
                "or_text": "oder",
                "file_menu": "Datei",
                "edit_menu": "Bearbeiten",
                "view_menu": "Ansicht",
                "help_menu": "Hilfe",
                "api_keys": "API-Schlüssel",
                "api_keys_desc": "Editoren, Kommandozeilenwerkzeuge und Skripte, die die OpenAI-API sprechen, nutzen ZINTH mit diesen Schlüsseln im Rahmen Ihres Monatskontingents. Basis-URL: http://127.0.0.1:8080/v1",
                "api_key_name": "Schlüsselname",
                "api_key_create": "Schlüssel erstellen",
                "api_key_once": "Kopieren Sie diesen Schlüssel jetzt: Er wird nicht noch einmal angezeigt.",
                "api_key_copy": "Kopieren",
                "api_key_copied": "Schlüssel in die Zwischenablage kopiert",
                "api_key_revoke": "Widerrufen",
                "api_key_revoked": "Widerrufen",
                "api_key_created": "Erstellt",
                "api_key_last_used": "Zuletzt verwendet",
                "api_key_never_used": "Nie verwendet",
                "api_key_empty": "Sie haben noch keine API-Schlüssel.",
                "api_key_loading": "Wird geladen...",
                "api_key_sign_in": "Melden Sie sich an, um API-Schlüssel zu verwalten."
            },
            "fr": {
                "projects": "Projets",
                "chats": "Discussions",
                "agent_sessions": "Sessions d'agents",
                "models": "Modèles",
                "mcp_manager": "Gestionnaire MCP",
                "skills_library": "Bibliothèque de skills",
                "connectors": "Connecteurs",
                "plugins": "Extensions",
                "settings": "Paramètres",
                "new_task": "Nouvelle tâche",
                "search": "Rechercher...",
                "sign_in": "Se connecter",
                "sign_in_google": "Se connecter avec Google",
                "register": "S'inscrire",
                "email": "Adresse e-mail",
                "password": "Mot de passe",
                "name": "Nom complet",
                "welcome": "Bienvenue",
                "language": "Langue",
                "theme": "Thème",
                "ask_every_time": "Toujours demander",
                "ask_every_time_desc": "Demande confirmation avant les commandes, les modifications externes et l'accès réseau",
                "auto_approve": "Approbation automatique",
                "auto_approve_desc": "Ne demande que si un risque potentiel est détecté",
                "full_access": "Accès complet",
                "full_access_desc": "Ne demande jamais — accès complet aux fichiers, au terminal et au réseau",
                "pro_plan": "Forfait Pro",
                "dark": "Sombre",
                "light": "Clair",
                "no_workspace": "Aucun espace de travail sélectionné",
                "dictate_placeholder": "Décrivez une tâche ou maintenez le micro enfoncé pour dicter...",
                "what_can": "Qu'est-ce que",
                "help_build": "peut vous aider à créer ?",
                "add_file": "Ajouter un fichier",
                "add_folder": "Ajouter un dossier",
                "task_history": "Historique des tâches",
                "manage_models": "Gérer les modèles...",
                "back_to_app": "Retour à l'application",
                "or_text": "ou",
                "file_menu": "Fichier",
                "edit_menu": "Édition",
                "view_menu": "Affichage",
                "help_menu": "Aide",
                "api_keys": "Clés API",
                "api_keys_desc": "Les éditeurs, outils en ligne de commande et scripts qui parlent l'API OpenAI utilisent ZINTH avec ces clés, dans la limite de votre quota mensuel. URL de base : http://127.0.0.1:8080/v1",
                "api_key_name": "Nom de la clé",
                "api_key_create": "Créer une clé",
                "api_key_once": "Copiez cette clé maintenant : elle ne sera plus affichée.",
                "api_key_copy": "Copier",
                "api_key_copied": "Clé copiée dans le presse-papiers",
                "api_key_revoke": "Révoquer",
                "api_key_revoked": "Révoquée",
                "api_key_created": "Créée",
                "api_key_last_used": "Dernière utilisation",
                "api_key_never_used": "Jamais utilisée",
                "api_key_empty": "Vous n'avez pas encore de clé API.",
                "api_key_loading": "Chargement...",
                "api_key_sign_in": "Connectez-vous pour gérer les clés API."
            },
            "es": {
                "projects": "Proyectos",
                "chats": "Chats",
                "agent_sessions": "Sesiones de agentes",
                "models": "Modelos",
                "mcp_manager": "Gestor de MCP",
                "skills_library": "Biblioteca de skills",
                "connectors": "Conectores",
                "plugins": "Complementos",
                "settings": "Ajustes",
                "new_task": "Nueva tarea",
                "search": "Buscar...",
                "sign_in": "Iniciar sesión",
                "sign_in_google": "Iniciar sesión con Google",
                "register": "Registrarse",
                "email": "Correo electrónico",
                "password": "Contraseña",
                "name": "Nombre completo",
                "welcome": "Bienvenido",
                "language": "Idioma",
                "theme": "Tema",
                "ask_every_time": "Preguntar siempre",
                "ask_every_time_desc": "Pide confirmación antes de comandos, ediciones externas y acceso a la red",
                "auto_approve": "Aprobar automáticamente",
                "auto_approve_desc": "Solo pregunta cuando detecta un posible riesgo",
                "full_access": "Acceso total",
                "full_access_desc": "Nunca pregunta — acceso total a archivos, terminal y red",
                "pro_plan": "Plan Pro",
                "dark": "Oscuro",
                "light": "Claro",
                "no_workspace": "Ningún espacio de trabajo seleccionado",
                "dictate_placeholder": "Describe una tarea o mantén pulsado el micrófono para dictar...",
                "what_can": "¿Qué puede",
                "help_build": "ayudarte a crear?",
                "add_file": "Añadir archivo",
                "add_folder": "Añadir carpeta",
                "task_history": "Historial de tareas",
                "manage_models": "Gestionar modelos...",
                "back_to_app": "Volver a la aplicación",
                "or_text": "o",
                "file_menu": "Archivo",
                "edit_menu": "Editar",
                "view_menu": "Ver",
                "help_menu": "Ayuda",
                "api_keys": "Claves de API",
                "api_keys_desc": "Los editores, herramientas de línea de comandos y scripts que hablan la API de OpenAI usan ZINTH con estas claves, dentro de su cuota mensual. URL base: http://127.0.0.1:8080/v1",
                "api_key_name": "Nombre de la clave",
                "api_key_create": "Crear clave",
                "api_key_once": "Copie esta clave ahora: no se volverá a mostrar.",
                "api_key_copy": "Copiar",
                "api_key_copied": "Clave copiada al portapapeles",
                "api_key_revoke": "Revocar",
                "api_key_revoked": "Revocada",
                "api_key_created": "Creada",
                "api_key_last_used": "Último uso",
                "api_key_never_used": "Nunca usada",
                "api_key_empty": "Todavía no tiene claves de API.",
                "api_key_loading": "Cargando...",
                "api_key_sign_in": "Inicie sesión para gestionar las claves de API."
            },
            "pt": {
                "projects": "Projetos",
                "chats": "Conversas",
                "agent_sessions": "Sessões de agentes",
                "models": "Modelos",
                "mcp_manager": "Gerenciador MCP",
                "skills_library": "Biblioteca de skills",
                "connectors": "Conectores",
                "plugins": "Plugins",
                "settings": "Configurações",
                "new_task": "Nova tarefa",
                "search": "Pesquisar...",
                "sign_in": "Entrar",
                "sign_in_google": "Entrar com o Google",
                "register": "Cadastrar-se",
                "email": "Endereço de e-mail",
                "password": "Senha",
                "name": "Nome completo",
                "welcome": "Bem-vindo",
                "language": "Idioma",
                "theme": "Tema",
                "ask_every_time": "Perguntar sempre",
                "ask_every_time_desc": "Pede confirmação antes de comandos, edições externas e acesso à rede",
                "auto_approve": "Aprovar automaticamente",
                "auto_approve_desc": "Só pergunta quando um risco potencial é detectado",
                "full_access": "Acesso total",
                "full_access_desc": "Nunca pergunta — acesso total a arquivos, terminal e rede",
                "pro_plan": "Plano Pro",
                "dark": "Escuro",
                "light": "Claro",
                "no_workspace": "Nenhum espaço de trabalho selecionado",
                "dictate_placeholder": "Descreva uma tarefa ou mantenha o microfone pressionado para ditar...",
                "what_can": "O que o",
                "help_build": "pode ajudar você a criar?",
                "add_file": "Adicionar arquivo",
                "add_folder": "Adicionar pasta",
                "task_history": "Histórico de tarefas",
                "manage_models": "Gerenciar modelos...",
                "back_to_app": "Voltar ao app",
                "or_text": "ou",
                "file_menu": "Arquivo",
                "edit_menu": "Editar",
                "view_menu": "Exibir",
                "help_menu": "Ajuda",
                "api_keys": "Chaves de API",
                "api_keys_desc": "Editores, ferramentas de linha de comando e scripts que falam a API da OpenAI usam o ZINTH com estas chaves, dentro da sua cota mensal. URL base: http://127.0.0.1:8080/v1",
                "api_key_name": "Nome da chave",
                "api_key_create": "Criar chave",
                "api_key_once": "Copie esta chave agora: ela não será mostrada novamente.",
                "api_key_copy": "Copiar",
                "api_key_copied": "Chave copiada para a área de transferência",
                "api_key_revoke": "Revogar",
                "api_key_revoked": "Revogada",
                "api_key_created": "Criada",
                "api_key_last_used": "Último uso",
                "api_key_never_used": "Nunca usada",
                "api_key_empty": "Você ainda não tem chaves de API.",
                "api_key_loading": "Carregando...",
                "api_key_sign_in": "Entre para gerenciar as chaves de API."
            },
            "ru": {
                "projects": "Проекты",
                "chats": "Чаты",
                "agent_sessions": "Сеансы агентов",
                "models": "Модели",
                "mcp_manager": "Менеджер MCP",
                "skills_library": "Библиотека навыков",
                "connectors": "Коннекторы",
                "plugins": "Плагины",
                "settings": "Настройки",
                "new_task": "Новая задача",
                "search": "Поиск...",
                "sign_in": "Войти",
                "sign_in_google": "Войти через Google",
                "register": "Зарегистрироваться",
                "email": "Адрес эл. почты",
                "password": "Пароль",
                "name": "Полное имя",
                "welcome": "Добро пожаловать",
                "language": "Язык",
                "theme": "Тема",
                "ask_every_time": "Спрашивать каждый раз",
                "ask_every_time_desc": "Запрашивает подтверждение перед командами, внешними правками и доступом к сети",
                "auto_approve": "Автоодобрение",
                "auto_approve_desc": "Спрашивает только при обнаружении возможного риска",
                "full_access": "Полный доступ",
                "full_access_desc": "Никогда не спрашивает — полный доступ к файлам, терминалу и сети",
                "pro_plan": "Тариф Pro",
                "dark": "Тёмная",
                "light": "Светлая",
                "no_workspace": "Рабочая область не выбрана",
                "dictate_placeholder": "Опишите задачу или удерживайте микрофон для диктовки...",
                "what_can": "Что",
                "help_build": "поможет вам создать?",
                "add_file": "Добавить файл",
                "add_folder": "Добавить папку",
                "task_history": "История задач",
                "manage_models": "Управление моделями...",
                "back_to_app": "Вернуться в приложение",
                "or_text": "или",
                "file_menu": "Файл",
                "edit_menu": "Правка",
                "view_menu": "Вид",
                "help_menu": "Справка",
                "api_keys": "API-ключи",
                "api_keys_desc": "Редакторы, инструменты командной строки и скрипты, работающие с API OpenAI, используют ZINTH с этими ключами в пределах вашей месячной квоты. Базовый URL: http://127.0.0.1:8080/v1",
                "api_key_name": "Название ключа",
                "api_key_create": "Создать ключ",
                "api_key_once": "Скопируйте этот ключ сейчас: он больше не будет показан.",
                "api_key_copy": "Копировать",
                "api_key_copied": "Ключ скопирован в буфер обмена",
                "api_key_revoke": "Отозвать",
                "api_key_revoked": "Отозван",
                "api_key_created": "Создан",
                "api_key_last_used": "Последнее использование",
                "api_key_never_used": "Не использовался",
                "api_key_empty": "У вас пока нет API-ключей.",
                "api_key_loading": "Загрузка...",
                "api_key_sign_in": "Войдите, чтобы управлять API-ключами."
            },
            "ja": {
                "projects": "プロジェクト",
                "chats": "チャット",
                "agent_sessions": "エージェントセッション",
                "models": "モデル",
                "mcp_manager": "MCP マネージャー",
                "skills_library": "スキルライブラリ",
                "connectors": "コネクタ",
                "plugins": "プラグイン",
                "settings": "設定",
                "new_task": "新しいタスク",
                "search": "検索...",
                "sign_in": "ログイン",
                "sign_in_google": "Google でログイン",
                "register": "新規登録",
                "email": "メールアドレス",
                "password": "パスワード",
                "name": "氏名",
                "welcome": "ようこそ",
                "language": "言語",
                "theme": "テーマ",
                "ask_every_time": "毎回確認する",
                "ask_every_time_desc": "コマンド、外部での編集、ネットワークアクセスの前に確認します",
                "auto_approve": "自動承認",
                "auto_approve_desc": "潜在的なリスクを検出したときのみ確認します",
                "full_access": "フルアクセス",
                "full_access_desc": "確認しません — ファイル、ターミナル、ネットワークにフルアクセス",
                "pro_plan": "Pro プラン",
                "dark": "ダーク",
                "light": "ライト",
                "no_workspace": "ワークスペースが選択されていません",
                "dictate_placeholder": "タスクを入力するか、マイクを長押しして音声入力...",
                "what_can": "",
                "help_build": "と一緒に何を作りましょうか？",
                "add_file": "ファイルを追加",
                "add_folder": "フォルダーを追加",
                "task_history": "タスク履歴",
                "manage_models": "モデルを管理...",
                "back_to_app": "アプリに戻る",
                "or_text": "または",
                "file_menu": "ファイル",
                "edit_menu": "編集",
                "view_menu": "表示",
                "help_menu": "ヘルプ",
                "api_keys": "APIキー",
                "api_keys_desc": "OpenAI APIに対応したエディター、コマンドラインツール、スクリプトは、このキーで月間の割り当て内でZINTHを利用できます。ベースURL: http://127.0.0.1:8080/v1",
                "api_key_name": "キー名",
                "api_key_create": "キーを作成",
                "api_key_once": "今すぐこのキーをコピーしてください。再表示されません。",
                "api_key_copy": "コピー",
                "api_key_copied": "キーをクリップボードにコピーしました",
                "api_key_revoke": "取り消す",
                "api_key_revoked": "取り消し済み",
                "api_key_created": "作成日",
                "api_key_last_used": "最終使用",
                "api_key_never_used": "未使用",
                "api_key_empty": "APIキーはまだありません。",
                "api_key_loading": "読み込み中...",
                "api_key_sign_in": "APIキーを管理するにはサインインしてください。"
            },
            "ko": {
                "projects": "프로젝트",
                "chats": "채팅",
                "agent_sessions": "에이전트 세션",
                "models": "모델",
                "mcp_manager": "MCP 관리자",
                "skills_library": "스킬 라이브러리",
                "connectors": "커넥터",
                "plugins": "플러그인",
                "settings": "설정",
                "new_task": "새 작업",
                "search": "검색...",
                "sign_in": "로그인",
                "sign_in_google": "Google로 로그인",
                "register": "회원가입",
                "email": "이메일 주소",
                "password": "비밀번호",
                "name": "이름",
                "welcome": "환영합니다",
                "language": "언어",
                "theme": "테마",
                "ask_every_time": "매번 묻기",
                "ask_every_time_desc": "명령 실행, 외부 편집, 네트워크 접근 전에 확인합니다",
                "auto_approve": "자동 승인",
                "auto_approve_desc": "잠재적 위험이 감지될 때만 묻습니다",
                "full_access": "전체 접근",
                "full_access_desc": "묻지 않음 — 파일, 터미널, 네트워크에 전체 접근",
                "pro_plan": "Pro 요금제",
                "dark": "다크",
                "light": "라이트",
                "no_workspace": "선택된 작업 공간 없음",
                "dictate_placeholder": "작업을 입력하거나 마이크를 길게 눌러 받아쓰기...",
                "what_can": "",
                "help_build": "와 함께 무엇을 만들어 볼까요?",
                "add_file": "파일 추가",
                "add_folder": "폴더 추가",
                "task_history": "작업 기록",
                "manage_models": "모델 관리...",
                "back_to_app": "앱으로 돌아가기",
                "or_text": "또는",
                "file_menu": "파일",
                "edit_menu": "편집",
                "view_menu": "보기",
                "help_menu": "도움말",
                "api_keys": "API 키",
                "api_keys_desc": "OpenAI API를 사용하는 편집기, 명령줄 도구, 스크립트는 이 키로 월간 할당량 안에서 ZINTH를 사용합니다. 기본 URL: http://127.0.0.1:8080/v1",
                "api_key_name": "키 이름",
                "api_key_create": "키 만들기",
                "api_key_once": "지금 이 키를 복사하세요. 다시 표시되지 않습니다.",
                "api_key_copy": "복사",
                "api_key_copied": "키가 클립보드에 복사되었습니다",
                "api_key_revoke": "취소",
                "api_key_revoked": "취소됨",
                "api_key_created": "생성일",
                "api_key_last_used": "마지막 사용",
                "api_key_never_used": "사용한 적 없음",
                "api_key_empty": "아직 API 키가 없습니다.",
                "api_key_loading": "불러오는 중...",
                "api_key_sign_in": "API 키를 관리하려면 로그인하세요."
            },
            "zh": {
                "projects": "项目",
                "chats": "对话",
                "agent_sessions": "智能体会话",
                "models": "模型",
                "mcp_manager": "MCP 管理器",
                "skills_library": "技能库",
                "connectors": "连接器",
                "plugins": "插件",
                "settings": "设置",
                "new_task": "新任务",
                "search": "搜索...",
                "sign_in": "登录",
                "sign_in_google": "使用 Google 登录",
                "register": "注册",
                "email": "电子邮箱",
                "password": "密码",
                "name": "姓名",
                "welcome": "欢迎",
                "language": "语言",
                "theme": "主题",
                "ask_every_time": "每次询问",
                "ask_every_time_desc": "在执行命令、外部编辑和访问网络前征求确认",
                "auto_approve": "自动批准",
                "auto_approve_desc": "仅在检测到潜在风险时询问",
                "full_access": "完全访问",
                "full_access_desc": "从不询问 — 完全访问文件、终端和网络",
                "pro_plan": "专业版",
                "dark": "深色",
                "light": "浅色",
                "no_workspace": "未选择工作区",
                "dictate_placeholder": "描述一个任务，或按住麦克风进行语音输入...",
                "what_can": "",
                "help_build": "能帮你构建什么？",
                "add_file": "添加文件",
                "add_folder": "添加文件夹",
                "task_history": "任务历史",
                "manage_models": "管理模型...",
                "back_to_app": "返回应用",
                "or_text": "或",
                "file_menu": "文件",
                "edit_menu": "编辑",
                "view_menu": "视图",
                "help_menu": "帮助",
                "api_keys": "API 密钥",
                "api_keys_desc": "支持 OpenAI API 的编辑器、命令行工具和脚本可以用这些密钥在您的月度额度内使用 ZINTH。基础地址：http://127.0.0.1:8080/v1",
                "api_key_name": "密钥名称",
                "api_key_create": "创建密钥",
                "api_key_once": "请立即复制此密钥：它不会再次显示。",
                "api_key_copy": "复制",
                "api_key_copied": "密钥已复制到剪贴板",
                "api_key_revoke": "撤销",
                "api_key_revoked": "已撤销",
                "api_key_created": "创建于",
                "api_key_last_used": "上次使用",
                "api_key_never_used": "从未使用",
                "api_key_empty": "您还没有 API 密钥。",
                "api_key_loading": "加载中...",
                "api_key_sign_in": "登录后即可管理 API 密钥。"
            }
        })

    // Design tokens.
    readonly property color bgColor: darkTheme ? "#0c0c11" : "#ffffff"
    readonly property color surfaceColor: darkTheme ? "#14141c" : "#ffffff"
    readonly property color surfaceHover: darkTheme ? "#1a1a24" : "#f4f4f7"
    readonly property color borderColor: darkTheme ? "#23232e" : "#ececed"
    readonly property color textPrimary: darkTheme ? "#f0f0f5" : "#18181b"
    readonly property color textSecondary: darkTheme ? "#9d9da8" : "#6e6e78"
    readonly property color textMuted: darkTheme ? "#686877" : "#9999a4"
    readonly property color accent: "#7c3aed"
    readonly property color accentGreen: "#1a5d44"
    readonly property color success: "#10b981"
    readonly property color danger: "#ef4444"
    readonly property color warning: "#f59e0b"

    readonly property int pageIndex: pageIndexes.hasOwnProperty(currentPage) ? pageIndexes[currentPage] : 0
    readonly property string displayName: currentUser && currentUser.name ? currentUser.name : devName

    function navigate(page, title, description) {
        if (page === "placeholder") {
            placeholderTitle = title ? title : "";
            placeholderDescription = description ? description : "";
        }
        previousPage = currentPage;
        currentPage = page;
    }

    function goBack() {
        var target = previousPage && previousPage !== currentPage ? previousPage : "home";
        previousPage = currentPage;
        currentPage = target;
    }

    function showToast(text, isError) {
        toast.show(text, isError === true);
    }

    function t(key) {
        var table = tr_map[appLanguage];
        if (table && table.hasOwnProperty(key))
            return table[key];
        if (tr_map.en.hasOwnProperty(key))
            return tr_map.en[key];
        return key;
    }

    function setLanguage(code) {
        appLanguage = code;
        var name = code;
        for (var i = 0; i < languages.length; ++i) {
            if (languages[i].code === code)
                name = languages[i].name;
        }
        showToast(t("language") + ": " + name, false);
    }

    function toggleTheme() {
        darkTheme = !darkTheme;
    }

    function toggleSidebar() {
        sidebarVisible = !sidebarVisible;
    }

    function toggleAppMode() {
        appMode = appMode === "coding" ? "general" : "coding";
        showToast("Mod değiştirildi: " + (appMode === "coding" ? "Coding Modu 🚀" : "General Modu 🌻"), false);
    }

    function newChat() {
        chatPage.newChat();
        chatTabOpen = true;
        currentPage = "chat";
    }

    function newChatWithDraft(text) {
        newChat();
        chatPage.setDraft(text);
    }

    function openChat(text) {
        chatTabOpen = true;
        currentPage = "chat";
        chatPage.sendMessage(text);
    }

    function openConversation(id, title) {
        chatTabOpen = true;
        currentPage = "chat";
        chatPage.loadConversation(id);
    }

    function closeChatTab() {
        chatTabOpen = false;
        chatPage.newChat();
        currentPage = "home";
    }

    function conversationsChanged() {
        homePage.loadRecent();
    }

    // Notifications live as long as the window and are read from the bell in the title bar.
    function addNotification(text, level) {
        notificationModel.insert(0, {
            "text": text,
            "level": level ? level : "info",
            "time": Qt.formatTime(new Date(), "HH:mm")
        });
        unreadNotifications += 1;
    }

    function markNotificationsRead() {
        unreadNotifications = 0;
    }

    function acceptSession(token, user) {
        sessionToken = token;
        currentUser = user;
        backendOnline = true;
        homePage.loadRecent();
        refreshQuota();
    }

    // Asks the backend for the quota snapshot; callback(snapshot or null) when the answer is there.
    function refreshQuota(callback) {
        if (!sessionToken) {
            if (callback)
                callback(null);
            return;
        }
        Api.get("/quota", sessionToken, function (error, data) {
            if (!error && data)
                quota = data;
            if (callback)
                callback(error ? null : data);
        });
    }

    function signIn() {
        if (signingIn)
            return;
        signingIn = true;
        Api.post("/auth/dev", "", {
            "email": devEmail,
            "name": devName,
            "picture": ""
        }, function (error, data, status) {
            signingIn = false;
            if (error) {
                if (status === 0 && devSignInRetries < 5) {
                    devSignInRetries += 1;
                    devRetryTimer.restart();
                } else {
                    showToast("Giriş yapılamadı: " + error, true);
                }
                return;
            }
            devSignInRetries = 0;
            if (!data || !data.token) {
                showToast("Giriş yapılamadı: " + "HTTP " + status, true);
                return;
            }
            acceptSession(data.token, data.user ? data.user : null);
        });
    }

    function checkBackend() {
        Api.get("/auth/me", sessionToken, function (error, data, status) {
            backendOnline = status !== 0;
        });
    }

    function openLoginDialog() {
        loginDialog.open();
    }

    function openSearchModal() {
        searchModal.open();
    }

    function openNewWorkspaceModal() {
        newWorkspaceModal.open();
    }

    function openDesignModal() {
        designModal.open();
    }

    function openAddModelModal() {
        addModelModal.open();
    }

    title: "ZINTH"
    width: 1440
    height: 920
    minimumWidth: 1100
    minimumHeight: 740
    visible: true
    flags: Qt.Window | Qt.FramelessWindowHint
    color: darkTheme ? "#0b0b10" : "#ffffff"
    font.family: "Segoe UI"
    font.pixelSize: 13

    Component.onCompleted: {
        if (typeof zinthApiUrl !== "undefined" && zinthApiUrl)
            Api.setBaseUrl(zinthApiUrl);
        if (requiresLogin)
            loginDialog.open();
        else
            signIn();
    }

    ListModel {
        id: notificationModel
    }

    // Every finished chat turn changes the allowance.
    Connections {
        target: chatPage
        function onIsStreamingChanged() {
            if (!chatPage.isStreaming)
                root.refreshQuota();
        }
    }

    Timer {
        id: devRetryTimer
        interval: 1000
        repeat: false
        onTriggered: root.signIn()
    }

    Timer {
        id: livenessTimer
        interval: 15000
        repeat: true
        running: true
        triggeredOnStart: true
        onTriggered: root.checkBackend()
    }

    Shortcut {
        sequence: "Ctrl+N"
        context: Qt.ApplicationShortcut
        onActivated: root.newChat()
    }

    Shortcut {
        sequence: "Ctrl+P"
        context: Qt.ApplicationShortcut
        onActivated: root.openSearchModal()
    }

    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: root.navigate("settings")
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            rootObj: root
            window: root
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Sidebar {
                id: sidebar
                objectName: "sidebar"
                Layout.preferredWidth: 240
                Layout.fillHeight: true
                visible: root.sidebarVisible
                rootObj: root
            }

            Item {
                id: pageArea
                Layout.fillWidth: true
                Layout.fillHeight: true

                StackLayout {
                    id: pages
                    anchors.fill: parent
                    currentIndex: root.pageIndex

                    HomePage {
                        id: homePage
                        objectName: "homePage"
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ChatPage {
                        id: chatPage
                        objectName: "chatPage"
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    SettingsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    PlaceholderPage {
                        title: root.placeholderTitle
                        description: root.placeholderDescription
                        rootObj: root
                    }
                    RepoWikiPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    KnowledgeBasePage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    SitesPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AutomationsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ExtensionsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AttentionPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ChatsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ModelsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ProjectsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AgentSessionsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    McpPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    SkillsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ConnectorsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    PluginsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AdminPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                }

                HelpButton {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 20
                    rootObj: root
                    onClicked: root.showToast("ZINTH v2.0 - Destek ve Dokümantasyon", false)
                }
            }
        }
    }

    WindowResizeEdges {
        anchors.fill: parent
        window: root
    }

    LoginDialog {
        id: loginDialog
        objectName: "loginDialog"
        rootObj: root
        onSignedIn: function (token, user) {
            root.acceptSession(token, user);
        }
    }

    SearchModal {
        id: searchModal
        objectName: "searchModal"
        rootObj: root
    }

    NewWorkspaceModal {
        id: newWorkspaceModal
        objectName: "newWorkspaceModal"
        rootObj: root
        onWorkspaceCreated: function (name, folder, icon, colour) {
            sidebar.addWorkspace(name, folder, icon, colour);
            root.showToast("Yeni çalışma alanı oluşturuldu: " + name, false);
        }
    }

    DesignSystemModal {
        id: designModal
        objectName: "designModal"
        rootObj: root
    }

    AddModelModal {
        id: addModelModal
        objectName: "addModelModal"
        rootObj: root
    }

    Toast {
        id: toast
        objectName: "toast"
        parent: Overlay.overlay
        rootObj: root
        z: 10000
    }
}
