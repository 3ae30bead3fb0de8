// Every text the tool shows, writes to its log, or names a file of its own with, in one place.
// Texts are UTF-8 here; the log files get them in Windows-1251.
#pragma once

namespace texts {

// Usage.
inline constexpr char kBanner[] = "Zuvr for 1DF reports. V1.23";
inline constexpr char kUsageCaption[] = "Сшиватель отчетов по форме 1ДФ (1.23)";
// The two lines of the usage box are separated by LF then CR, in that order.
inline constexpr char kUsageText[] =
    "Формат вызова: Zuvrex5.EXE <первый файл> <второй файл> <№ периода>\n\r"
    "Например: Zuvrex5.EXE REPORT.DBF REP_DB01.DBF 4";

// The box of a failure that ended the job; its text is the command line.
inline constexpr char kEntryErrorCaption[] = "Ошибка обработки командной строки.";

// Boxes of failures the job survives.
inline constexpr char kErrorCaption[] = "Ошибка";
inline constexpr char kCannotOpenSorted[] = "Не могу открыть SORTED.DBF";
inline constexpr char kCannotOpenInput[] = "Не могу открыть входной файл.";

// Log lines, in the order a run writes them. A value a line carries stands in it as {name}
// (filled by runlog::FillText, log/fill_text.h): {file} an input as given on the command line,
// {np} a row number, {tin} a row's taxpayer number, {column} a column's name, {count} a count.
inline constexpr char kLogWorkTableCleared[] = "Очистим результат";
inline constexpr char kLogAddingFrom[] = "Добавляем данные из \"{file}\"";
inline constexpr char kLogSkippingRow[] = "Пропускаем запись с NP={np}";
// No blank between the text and the column's name.
inline constexpr char kLogRowColumnError[] = "Ид. номер: {tin} -> Ошибка с полем{column}";
inline constexpr char kLogFoundAgain[] = "Запись с ид.№{tin} найдена снова.";
inline constexpr char kLogAddedCount[] = "Добавлено записей: {count}";
inline constexpr char kLogEditedCount[] = "Отредактировано записей: {count}";
inline constexpr char kLogWritingSorted[] = "Вернем отсортированный результат...";
inline constexpr char kLogResultColumnError[] = "Ошибка с полем {column}";
inline constexpr char kLogCheckingIni[] = "Проверяем INI файл";
inline constexpr char kLogExtraCount[] = "Добавим {count} записей.";
inline constexpr char kLogExtraAdded[] = "Добавили запись с NP={np}";
inline constexpr char kLogAddingTotal[] = "Добавляем итоговую запись";
inline constexpr char kLogDelivered[] = "Результат сохранен успешно.";
inline constexpr char kLogNotDelivered[] = "Результат сохранить не удалось.";
inline constexpr char kLogSaving[] = "Сохраняем отчет";

// Why a run ends without delivering: {count} merged rows, more than the {limit} a report holds.
inline constexpr char kTooManyRows[] =
    "Результат не помещается в отчет: объединенных записей {count}, а в отчете их может быть не "
    "более {limit}.";

// Files next to the executable.
inline constexpr char kSettingsFileName[] = "Zuvrex5.INI";
inline constexpr char kLogFileName[] = "Zuvrex5.LOG";
// {number}: nothing, then 1 to kNumberedLogLimit.
inline constexpr char kNumberedLogName[] = "ZuvrLOG{number}.TXT";
inline constexpr int kNumberedLogLimit = 999;

// Settings file: sections and keys.
inline constexpr char kIniMainSection[] = "main";
inline constexpr char kIniAddCount[] = "AddCount";
inline constexpr char kIniAddSection[] = "Add{number}";  // {number}: the extra row's, from 1
inline constexpr char kIniDefaultTin[] = "0123456789";
inline constexpr int kIniDefaultAmount = 9;

// Why a run was refused or failed, for standard error: each text gives the cause and ends with
// the name of the file, {file}, in double quotes; an English line with the system's detail may
// come after.
inline constexpr char kRefusedOwnTable[] =
    "Входной файл является таблицей самой программы: \"{file}\"";
// {earlier} and {file}: the two names of the same file.
inline constexpr char kRefusedSameFileTwice[] =
    "Один и тот же файл указан входным дважды: \"{earlier}\" и \"{file}\"";
inline constexpr char kDeliveryFailed[] =
    "Результат не удалось записать в первый входной файл: \"{file}\"";
inline constexpr char kRefusedIniNotAFile[] =
    "Файл настроек не является обычным файлом: \"{file}\"";
// {count}: the extra rows asked for; {limit}: the rows a report holds.
inline constexpr char kRefusedAddCount[] =
    "Ключ AddCount={count} в разделе [main] задает больше дополнительных записей, чем вмещает "
    "отчет (не больше {limit} строк вместе с объединенными и итоговой): \"{file}\"";
inline constexpr char kLogNotWritten[] = "Журнал работы не удалось записать: \"{file}\"";
// Written before the reason when the logs failed although the result was delivered.
inline constexpr char kLogNotWrittenAfterDelivery[] =
    "Результат записан в первый входной файл, повторно запускать программу не нужно.";
// Inputs that the delivery would harm: the first input's .BAK (the delivery replaces it), and
// the installation's own log file as the first input (the log is put in its place after it).
inline constexpr char kRefusedBackupOfFirstInput[] =
    "Входной файл является резервной копией первого входного файла, которую заменит результат: "
    "\"{file}\"";
inline constexpr char kRefusedOwnLog[] =
    "Первым входным файлом указан журнал самой программы: \"{file}\"";
// A run killed while it delivered left the first input's former version, which this run made its
// .BAK (kFormerKeptAsBackup, said first); merging again would add the amounts twice.
inline constexpr char kRefusedInterruptedDelivery[] =
    "Прерванный запуск Zuvrex5 уже записал результат в первый входной файл; объединение не "
    "выполнено, чтобы суммы не сложились дважды (проверьте файл и, если нужно, запустите "
    "программу снова): \"{file}\"";
// Written after the line of a delivered run when the former first input could not be renamed to
// its .BAK: {former} is where it waits, {backup} the .BAK the next run makes of it.
inline constexpr char kFormerFileLeftAside[] =
    "Прежний первый входной файл не удалось переименовать в «{backup}»: он остался под именем "
    "«{former}», следующий запуск сохранит его как «{backup}».";
// What a run found of a run killed while it delivered: the former version of {file}, left under
// {former}, made its .BAK {backup} (or left where it is, where that failed).
inline constexpr char kFormerKeptAsBackup[] =
    "Прежняя версия файла «{file}», оставленная прерванным запуском Zuvrex5 под именем "
    "«{former}», сохранена как «{backup}».";
inline constexpr char kFormerLeftWaiting[] =
    "Прежняя версия файла «{file}», оставленная прерванным запуском Zuvrex5, лежит под именем "
    "«{former}»: сохранить ее как «{backup}» не удалось.";

// Why a run failed or a box came up: the first line written to standard error before the box,
// in the user's words (log/failure_reason.h). {file}, {column} and {record} stand for what the
// failure names; {place} for the file, column and record as far as they are known; {limit} for
// the longest name a file system takes.
namespace reasons {
inline constexpr char kFileMissing[] = "Файл «{file}» не найден.";
inline constexpr char kFileInUse[] =
    "Файл «{file}» занят другой программой (или другим запуском Zuvrex5); закройте ее и "
    "повторите.";
// A read-only file: where its attribute makes it so (Windows), and where its permissions do.
inline constexpr char kFileReadOnly[] =
    "Файл «{file}» доступен только для чтения (снимите флажок «Только чтение» в его "
    "свойствах).";
inline constexpr char kFileReadOnlyPermissions[] =
    "Файл «{file}» доступен только для чтения: в его правах доступа нет права на запись "
    "(разрешите запись, например командой chmod u+w).";
inline constexpr char kReadOnlyMedium[] = "Диск, на котором лежит «{file}», защищен от записи.";
inline constexpr char kAccessDenied[] = "Нет прав на доступ к файлу «{file}».";
inline constexpr char kFolderNotWritable[] = "Нет прав на запись в папку «{file}».";
// {step}: what the run was doing (texts::steps).
inline constexpr char kOutOfMemory[] = "Не хватает памяти {step}.";
inline constexpr char kDiskFull[] = "Не хватает места на диске для файла «{file}».";
inline constexpr char kNotATable[] =
    "Файл «{file}» не является таблицей dBASE (.DBF) или поврежден.";
inline constexpr char kTruncated[] =
    "Файл «{file}» обрезан: в нем меньше данных, чем сказано в его заголовке (возможно, он "
    "скопирован не до конца).";
inline constexpr char kUnreadableValue[] = "Не удается прочитать значение: {place}.";
inline constexpr char kValueDoesNotFit[] =
    "Значение не помещается в поле или не подходит к его типу: {place}.";
inline constexpr char kMissingColumn[] = "В файле «{file}» нет поля {column}.";
inline constexpr char kNotOpen[] = "Таблица «{file}» не открыта.";
inline constexpr char kBadPeriod[] =
    "Последним аргументом должен быть номер периода — целое число, например 4.";
// {said} and {found}: the records the header counts and the records the file holds.
inline constexpr char kExtraRecords[] =
    "Файл «{file}» поврежден: в нем больше записей, чем сказано в его заголовке (по заголовку "
    "{said}, в файле {found}); возможно, записавшая его программа была прервана.";
// {record}: the record in whose place the end-of-file mark stands; {said}: the records the
// header counts.
inline constexpr char kEndMarkInside[] =
    "Файл «{file}» поврежден: на месте записи {record} стоит метка конца файла, а по заголовку "
    "записей {said}; возможно, записавшая его программа была прервана.";
inline constexpr char kIsFolder[] = "«{file}» — это папка, а не файл.";
inline constexpr char kNameTooLong[] =
    "Имя «{file}» слишком длинное: в имени файла или папки может быть не больше {limit} знаков.";
inline constexpr char kChangedByOther[] =
    "Файл «{file}» изменила другая программа во время работы; результат в него не записан, "
    "ее изменения сохранены.";
inline constexpr char kBackupNotMade[] =
    "Не удалось сохранить прежний первый входной файл как «{file}»; результат не записан.";
// An amount of a report row written as asterisks: {text} the asterisks, {place} where.
inline constexpr char kAmountOfAsterisks[] =
    "Сумма неизвестна: в поле одни звездочки «{text}» — так записывают пустое число или число, "
    "которое не поместилось в поле; исправьте сумму в отчете: {place}.";
// A total that does not fit its column of the report: {column}, {sum} the total, {width} the
// column's width in characters.
inline constexpr char kTotalDoesNotFit[] =
    "Итог по полю {column} ({sum}) не помещается в итоговую запись: в поле {column} отчета "
    "не больше {width} знаков.";
// The parts of {place}: the file, then the column, the record and the row's taxpayer number
// where they are known.
inline constexpr char kPlaceFile[] = "файл «{file}»";
inline constexpr char kPlaceColumn[] = ", поле {column}";
inline constexpr char kPlaceRecord[] = ", запись {record}";
inline constexpr char kPlaceTin[] = ", ид. номер {tin}";
}  // namespace reasons

// What the run was doing, for a failure that cannot tell it (running out of memory):
// reasons::kOutOfMemory. {file} stands for the file of the step.
namespace steps {
inline constexpr char kStarting[] = "при подготовке к работе";
inline constexpr char kWorkTable[] = "при подготовке рабочей таблицы «{file}»";
inline constexpr char kReadingInput[] = "при чтении входного файла «{file}»";
inline constexpr char kResult[] = "при составлении результата в «{file}»";
inline constexpr char kDelivery[] = "при записи результата в «{file}»";
inline constexpr char kLogs[] = "при записи журнала «{file}»";
}  // namespace steps

// The line of a delivered run on standard error: {file} the first input, {added} the rows that
// became records of their own, {merged} the rows added into a record found again; then, where
// the first input's previous version was kept, the second text with its name as {backup}.
inline constexpr char kDeliveredLine[] =
    "Готово: результат записан в «{file}», добавлено записей: {added}, объединено: {merged}.";
inline constexpr char kDeliveredBackup[] = " Прежняя версия файла сохранена в «{backup}».";

// Settings that could not be read as written, told on standard error while the run goes on with
// the value named. {file} is the settings file, {section} and {key} what was looked up, {text}
// what was found, {value} what is used instead, {line} the line of the file from 1.
namespace settings {
inline constexpr char kUtf16[] =
    "Файл настроек «{file}» сохранен в кодировке UTF-16 и не прочитан: действуют значения по "
    "умолчанию (дополнительных записей нет). Сохраните его в кодировке ANSI или UTF-8.";
// {np}, {tin} and {amount}: the defaults of an extra row.
inline constexpr char kUnclosedHeader[] =
    "Файл настроек «{file}», строка {line}: у заголовка раздела «{text}» нет закрывающей скобки "
    "«]»; ключи этого раздела не прочитаны. Если это раздел дополнительной записи, она все равно "
    "добавлена, но со значениями по умолчанию (NP={np}, TIN={tin}, S_DOX={amount}); допишите "
    "скобку.";
inline constexpr char kNotAnInteger[] =
    "Файл настроек «{file}», раздел [{section}], ключ {key}: «{text}» — не целое число; взято "
    "значение {value}.";
// Not a warning: the run ends. {column} is the report's column the value was meant for.
inline constexpr char kDoesNotFit[] =
    "Файл настроек «{file}», раздел [{section}], ключ {key}: значение «{text}» нельзя записать в "
    "поле {column} отчета.";
}  // namespace settings

// The Windows executable's version information (Explorer: Properties > Details). CMake copies
// these into the resources of app/zuvrex5.rc, so each must stay a plain one-line text.
inline constexpr char kFileDescription[] = "Сшиватель отчетов по форме 1ДФ";
inline constexpr char kProductName[] = "Zuvrex5";
inline constexpr char kOriginalFileName[] = "Zuvrex5.exe";
inline constexpr char kCompanyName[] = "Разработчики Zuvrex5";
inline constexpr char kLegalCopyright[] = "© 2026 Разработчики Zuvrex5";

// The checks a tax office would make, told while the merge runs, and the refusals of a report
// merged twice. Warnings go to standard error before the line of a delivered run; the log files
// get none of them.
namespace checks {
// A ten-digit taxpayer number whose last digit is not the check digit of the first nine: {tin},
// the {file} and {record} where it first appears.
inline constexpr char kWrongCheckDigit[] =
    "Предупреждение: ид. номер {tin} (файл «{file}», запись {record}) — неверная контрольная "
    "цифра; вероятно, номер введен с ошибкой, налоговая не примет такую строку. Проверьте номер "
    "и исправьте его во входном отчете.";
// After kWrongCheckDigitsShown of them: how many more distinct numbers, {count}.
inline constexpr char kMoreWrongCheckDigits[] =
    "Предупреждение: и еще ид. номеров с неверной контрольной цифрой: {count}.";
inline constexpr int kWrongCheckDigitsShown = 20;
// A value of {column} (KOD, RIK or TYP), {value}, found in {file}, that differs from {expected},
// that of the first input {first}.
inline constexpr char kOtherReportValue[] =
    "Предупреждение: в файле «{file}» поле {column} = «{value}», а в первом входном файле "
    "«{first}» — «{expected}»; объединены отчеты другого налогового агента, года или типа, "
    "итоговая запись возьмет одно значение. Проверьте, те ли файлы указаны.";
// An input's own total row (NP {np}, the total row's number) whose {column} holds {total} where
// its ordinary rows sum to {sum}.
inline constexpr char kInputTotalDisagrees[] =
    "Предупреждение: в файле «{file}» итоговая запись (NP={np}) в поле {column} содержит "
    "{total}, а сумма его записей — {sum}; отчет, вероятно, изменен вручную после подсчета итога "
    "или поврежден. Проверьте его суммы.";
// Two inputs, {first} and {second}, whose ordinary rows are the same, row for row.
inline constexpr char kRefusedCopy[] =
    "Файлы «{first}» и «{second}» содержат одни и те же записи — это копии одного отчета, его "
    "суммы сложились бы дважды. Объединение не выполнено, первый входной файл не изменен; "
    "укажите каждый отчет один раз.";
// An input, {file}, whose records went into {result} (the first input) when it was merged at
// {when}; {backup} keeps the first input as it was before the last merge.
inline constexpr char kRefusedMergedAgain[] =
    "Записи файла «{file}» уже вошли в «{result}» при объединении {when}; повторно их суммы "
    "сложились бы дважды. Объединение не выполнено, файл «{result}» не изменен. Чтобы объединить "
    "заново, сначала отмените прошлое объединение: скопируйте «{backup}» на место «{result}».";
// A value of {column} of the row {record} of {file} that the work table cannot hold: left out of
// the merged row, with a line in the log {log}.
inline constexpr char kValueLeftOut[] =
    "Предупреждение: значение поля {column} (файл «{file}», запись {record}) не помещается в "
    "поле отчета и оставлено пустым; подробности в журнале «{log}».";
// After kValuesLeftOutShown of them: how many more, {count}.
inline constexpr char kMoreValuesLeftOut[] =
    "Предупреждение: и еще значений, оставленных пустыми: {count}; все они названы в журнале "
    "«{log}».";
inline constexpr int kValuesLeftOutShown = 20;
// The file beside the executable that keeps, by content, which reports went into each result
// the tool delivered.
inline constexpr char kLedgerFileName[] = "Zuvrex5.MRG";
inline constexpr char kRefusedOwnLedger[] =
    "Входным файлом указан служебный файл самой программы «{file}» (список выполненных "
    "объединений).";
inline constexpr char kLedgerNotWritten[] =
    "Предупреждение: не удалось записать «{file}»: повторный запуск этого объединения не будет "
    "распознан.";
}  // namespace checks

// The guide of the Windows package, as the package names it.
inline constexpr char kGuideFileName[] = "README.txt";
// A last argument that names a file, {file}, where the period number belongs: what dropping
// reports onto the program gives. {guide} is kGuideFileName.
inline constexpr char kPeriodMissing[] =
    "Не указан номер периода: последним аргументом передан файл «{file}», а должно идти целое "
    "число, например 4. Перетаскиванием отчетов на Zuvrex5.exe номер периода не передать — "
    "запускайте программу командным файлом, как описано в {guide} (раздел «Как вызывать»).";

}  // namespace texts
