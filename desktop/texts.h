/*
 * Holds the program's visible texts as UTF-8 literals, grouped by the window or command that shows
 * them; callers such as the upload dialog convert them with QString::fromUtf8. Each is an inline
 * constexpr pointer, so every file that includes the header shares one definition. Messages built
 * around a number or a path are split into Head, First, Tail or Prefix pieces, and their edge
 * spaces and newlines belong to the joined text, so those pieces must be edited together.
 */
#pragma once
// Every text the desktop program shows, in one place, byte for byte. Some
// captions mix alphabets on purpose ("Cоздать" starts with a Latin C,
// "Mах" with a Latin M, "(cервер)" has a Latin c, "ОРС" is Cyrillic in the
// remote-configuration texts): users' documentation and scripts match them.

namespace gw::desktop::texts {

// OpcProgId and InstanceMutexName repeat this text rather than derive from it, so changing it here
// leaves them as they are.
inline constexpr const char* AppTitle = "Norvane";
inline constexpr const char* OpcProgId = "Norvane.OPCServer";
inline constexpr const char* InstanceMutexName = "Norvane_serv";

// Main window.
inline constexpr const char* AlreadyRunning = "Приложение уже запущено! ОРС-сервер свёрнут в системный трей.";
inline constexpr const char* RestartAdvice =
    "Желательно полностью перезапустить программу, чтобы изменения вступили в силу!";
inline constexpr const char* StartPolling = "Начать опрос";
inline constexpr const char* StopPolling = "Остановить опрос";
inline constexpr const char* Add = "Добавить";
inline constexpr const char* Change = "Изменить";
inline constexpr const char* Delete = "Удалить";
inline constexpr const char* OpcUaButton = "OPC UA";
inline constexpr const char* ClientCount = "Кол-во клиентов:";
inline constexpr const char* GroupCount = "Кол-во групп:";
// Differs from CopyDeviceMenu only in its first letter, a Latin C here and a Cyrillic С there, so
// the two compare unequal though they look alike.
inline constexpr const char* CopyDeviceContext = "Cоздать копию устройства"; // Latin C
inline constexpr const char* CopyDeviceMenu = "Создать копию устройства";
inline constexpr const char* DeviceMenu = "Устройство";
inline constexpr const char* ChangeParams = "Изменить параметры";
inline constexpr const char* ServerMenu = "Сервер";
inline constexpr const char* Register = "Зарегистрировать";
inline constexpr const char* Unregister = "Разрегистрировать";
inline constexpr const char* OpcUaSettingsMenu = "Настройки OPC UA сервера";
inline constexpr const char* SetRemotePassword = "Установить пароль для удаленной загрузки конфигурации";
inline constexpr const char* ReadRemote = "Считать конфигурацию из удаленного ОРС-сервера";
inline constexpr const char* WriteRemote = "Записать конфигурацию в удаленный ОРС-сервер";
// Ends in the single ellipsis character, not three dots; the upload dialog's running label shows
// it.
inline constexpr const char* TransferRunning = "Идёт обмен с устройством…";
inline constexpr const char* LogOn = "Временно включить запись лог файлов";
inline constexpr const char* LogOff = "Выключить запись лог файлов";
inline constexpr const char* LogOnAdvice = "Потом обязательно Выключите запись лог файлов";
inline constexpr const char* Help = "Помощь";
inline constexpr const char* About = "О программе";
inline constexpr const char* HelpDocument = "Norvane.doc";
// HelpMissing and HelpNotOpened end in a space, so the file name is appended directly.
inline constexpr const char* HelpMissing = "Нет файла справки ";
inline constexpr const char* HelpNotOpened = "Не удалось открыть файл справки ";
// In Qt the ampersand marks the next letter as the item's keyboard mnemonic and is not shown.
inline constexpr const char* TrayRestore = "&Восстановить";
inline constexpr const char* TrayHide = "&Скрыть";
inline constexpr const char* TrayExit = "В&ыход";

// Value grids.
inline constexpr const char* TsHeaders[] = {"№", "Название", "Адрес", "Значение", "Байт качества", "Время"};
// Seven captions against TsHeaders' six, the first one empty.
inline constexpr const char* TiHeaders[] = {
    "", "Название", "Адрес", "Значение (физ.)", "Байт качества", "Значение (инж.)", "Время"};
inline constexpr const char* ConnectionCaption = "Соединение:";
inline constexpr const char* Connected = "Есть";
inline constexpr const char* NotConnected = "Нет";
// Both prefixes end in a space that separates them from the number written after them.
inline constexpr const char* PortPrefix = "порт ";
inline constexpr const char* ConnectionsPrefix = "Соединений: ";

// Station commands.
inline constexpr const char* AddLimitHead = "Эта программа работает только с ";
// Head and tail enclose the limit: with a limit of 8 the message reads "Эта программа работает
// только с 8 IP адресами.".
inline constexpr const char* AddLimitTail = " IP адресами.";
inline constexpr const char* ConfirmDelete = "Вы действительно хотите удалить устройтво из списка?"; // sic
inline constexpr const char* CopyLimitHead = "Много КП ";
inline constexpr const char* CopyLimitTail = " ";
inline constexpr const char* CopySuffix = "_copy_";
inline constexpr const char* SkippedLinesHead = "В файле iec104.cfg не удалось прочитать строк: ";
// One message: SkippedLinesHead, the count, SkippedLinesFirst, the first line's number, then
// SkippedLinesTail, whose leading newline starts a new paragraph.
inline constexpr const char* SkippedLinesFirst = ". Первая из них, строка ";
inline constexpr const char* SkippedLinesTail =
    "\nВсе они названы в log_iec104.txt. При сохранении они остаются в файле такими, как были.";
// Said when some of those lines were read with a default in place of a field.
inline constexpr const char* DefaultedLinesHead = "\nИз них строк, где вместо поля взято значение по умолчанию: ";
// DefaultedLinesHead also starts with a newline, so this part begins on a line of its own.
inline constexpr const char* DefaultedLinesTail =
    ". Окна программы показывают для них значения по умолчанию. Если изменить устройство в его окне, его строки "
    "будут записаны с показанными значениями; то же для измененной настройки OPC UA.";
inline constexpr const char* NewStationPrefix = "IEC104_";

// Station dialog: a table file that cannot be written or read.
inline constexpr const char* CsvNotSaved = "Не удалось сохранить таблицу в ";
// Both end in a space before the file name or path appended to them.
inline constexpr const char* CsvNotRead = "Не удалось прочитать файл ";

// OPC UA settings dialog: the first "ОРС" Cyrillic, the second "OPC" Latin.
inline constexpr const char* OpcUaCaption = "Настройки ОРС UA сервера (Отдача данных по OPC UA)";
inline constexpr const char* OpcUaUse = "Использовать OPC UA сервер";
inline constexpr const char* OpcUaWritable = "Разрешать запись в тэги";
inline constexpr const char* OpcUaPort = "Порт";
inline constexpr const char* OpcUaByPwd = "Парольный доступ";
inline constexpr const char* OpcUaLogin = "Логин";
inline constexpr const char* OpcUaPassword = "Пароль";
// Latin, unlike most captions; the upload dialog's button box uses them for its two buttons.
inline constexpr const char* Ok = "OK";
inline constexpr const char* Cancel = "Cancel";

// Exception log.
inline constexpr const char* ErrorLogFile = "error_iec104.log";
// Starts with a space and a dot, separating what precedes it from the class name that follows.
inline constexpr const char* ClassNameSeparator = " . Class Name = ";

} // namespace gw::desktop::texts
