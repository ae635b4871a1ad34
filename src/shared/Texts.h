// Message texts shown from more than one place, so every place shows the
// same bytes (Windows-1251 in the program).
#pragma once

inline constexpr char kTextExportRunning[] = "Выгрузка записей в процессе, дождитесь завершения";
inline constexpr char kTextDownloadBusy[] = "Дождитесь окончания загрузки предыдущего запроса.";
inline constexpr char kTextNoListenRights[] = "Не достаточно прав для прослушивания этой записи.";
inline constexpr char kTextStoreOverflow[] =
    "Не удалось загрузить вызовы, сократите интевал дат и повторите попытку";
inline constexpr char kTextCsvFailure[] = "Не получилось создать файл .csv";
