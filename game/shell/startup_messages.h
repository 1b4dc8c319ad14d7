// Texts of the start-up and shut-down message boxes.
#pragma once

// MessageBoxA reads these bytes in the process's ANSI code page, so the Japanese texts must be
// compiled into the encoding that page expects.
inline constexpr char kCaptionStartupError[] = "起動エラー";
// This text and the two like it differ only in the bracketed code, which is what tells the failed
// checks apart in a report.
inline constexpr char kMsgNoVersionBlock1[] = "ファイル情報が見つかりませんでした。[0x0001]";
inline constexpr char kMsgOutOfMemory[] = "メモリが不足しています。";
inline constexpr char kMsgNoVersionBlock2[] = "ファイル情報が見つかりませんでした。[0x0002]";
inline constexpr char kMsgNoTranslation[] = "ファイル情報が見つかりませんでした。[0x0003]";
inline constexpr char kMsgNoCompanyName[] = "ファイル情報に会社名が見つかりませんでした。[0x0004]";
inline constexpr char kMsgNoProductName[] = "ファイル情報に製品名が見つかりませんでした。[0x0006]";
inline constexpr char kMsgNoFileName[] = "ファイル情報に実行ファイル名が見つかりませんでした。[0x0007]";
inline constexpr char kMsgNoAppData[] = "AppDataフォルダが見つかりませんでした。";
// Holds a %s, so it must be formatted before it is shown: startup_error_box passes its text on as
// it stands.
inline constexpr char kMsgSaveFolderFailed[] =
    "セーブフォルダの作成に失敗しました。\nフォルダの指定先を確認してください。\n%s";
inline constexpr char kMsgEngineInitFailed[] = "ゲームエンジンの初期化に失敗しました。";

inline constexpr char kCaptionStampCheck[] = "検証結果";
// Worded as a question, so its box needs a style with buttons to answer it.
inline constexpr char kMsgScriptChanged[] =
    "スクリプトファイルが更新されています。\nシステムデータ/セーブデータを削除しますか？";
inline constexpr char kCaptionUnexpected[] = "予期せぬエラー";
inline constexpr char kMsgDeleteFailed[] = "データの削除に失敗しました。\n手動で削除してください。";

inline constexpr char kCaptionErrorReport[] = "エラー報告";
// Also a format: the %s has to be filled in first.
inline constexpr char kMsgConfigSaveFailed[] = "コンフィグ情報の保存に失敗しました。\n%s";

inline constexpr char kCaptionError[] = "error";
inline constexpr char kMsgArchiveFail[] = "ArchiveData Fail";
inline constexpr char kMsgArchiveMemory[] = "ArchiveData Memory Allocate";
inline constexpr char kMsgArchiveRead[] = "ArchiveData Read Fail";

// MessageBoxA(GetActiveWindow(), text, "起動エラー", style).
void startup_error_box(const char* text, unsigned style);
