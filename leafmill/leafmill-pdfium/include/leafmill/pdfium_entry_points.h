/* The PDFium entry points the program calls, with the types they take. The program loads the library
 * at run time and resolves these names; the stand-in library of this folder defines them. Nothing
 * here is linked into the program: it uses the declarations only for their types. */
#ifndef LEAFMILL_PDFIUM_ENTRY_POINTS_H
#define LEAFMILL_PDFIUM_ENTRY_POINTS_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LEAFMILL_PDFIUM_EXPORTS)
#define LEAFMILL_PDFIUM_API __attribute__((visibility("default")))
#else
#define LEAFMILL_PDFIUM_API
#endif

typedef struct LeafmillPdfiumDocument* FPDF_DOCUMENT;
typedef struct LeafmillPdfiumPage* FPDF_PAGE;
typedef struct LeafmillPdfiumBitmap* FPDF_BITMAP;
typedef struct LeafmillPdfiumForm* FPDF_FORMHANDLE;

/* How the library reads a document: m_GetBlock copies `size` bytes at `pos` into `buf` and answers
 * nonzero on success. */
typedef struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long pos, unsigned char* buf, unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

/* The form-fill environment's settings: a version and room for callbacks, all left zero. */
typedef struct FPDF_FORMFILLINFO {
  int version;
  void* reserved[128];
} FPDF_FORMFILLINFO;

typedef struct FS_MATRIX {
  float a, b, c, d, e, f;
} FS_MATRIX;

typedef struct FS_RECTF {
  float left, top, right, bottom;
} FS_RECTF;

/* FPDF_GetLastError codes. */
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4

/* The one bitmap format: 4 bytes a pixel, blue, green, red, alpha in memory. */
#define FPDFBitmap_BGRA 4

/* Render flags: draw annotation appearances; pixels in red, green, blue, alpha order. */
#define FPDF_ANNOT 0x01
#define FPDF_REVERSE_BYTE_ORDER 0x10

LEAFMILL_PDFIUM_API void FPDF_InitLibrary(void);
LEAFMILL_PDFIUM_API FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* file, const char* password);
LEAFMILL_PDFIUM_API unsigned long FPDF_GetLastError(void);
LEAFMILL_PDFIUM_API void FPDF_CloseDocument(FPDF_DOCUMENT document);
LEAFMILL_PDFIUM_API int FPDF_GetPageCount(FPDF_DOCUMENT document);
LEAFMILL_PDFIUM_API FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index);
LEAFMILL_PDFIUM_API void FPDF_ClosePage(FPDF_PAGE page);
LEAFMILL_PDFIUM_API float FPDF_GetPageWidthF(FPDF_PAGE page);
LEAFMILL_PDFIUM_API float FPDF_GetPageHeightF(FPDF_PAGE page);
LEAFMILL_PDFIUM_API FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
LEAFMILL_PDFIUM_API int FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                            unsigned long argb);
LEAFMILL_PDFIUM_API void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
LEAFMILL_PDFIUM_API int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
LEAFMILL_PDFIUM_API int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
LEAFMILL_PDFIUM_API int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
LEAFMILL_PDFIUM_API void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
LEAFMILL_PDFIUM_API void FPDF_RenderPageBitmapWithMatrix(FPDF_BITMAP bitmap, FPDF_PAGE page, const FS_MATRIX* matrix,
                                                         const FS_RECTF* clipping, int flags);
LEAFMILL_PDFIUM_API FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* info);
LEAFMILL_PDFIUM_API void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE form);
LEAFMILL_PDFIUM_API int FPDF_GetFormType(FPDF_DOCUMENT document);

/* Every entry point, for binding by name: X(name) once each. */
#define LEAFMILL_PDFIUM_ENTRY_POINTS(X)                                                                          \
  X(FPDF_InitLibrary)                                                                                          \
  X(FPDF_LoadCustomDocument)                                                                                   \
  X(FPDF_GetLastError)                                                                                         \
  X(FPDF_CloseDocument)                                                                                        \
  X(FPDF_GetPageCount)                                                                                         \
  X(FPDF_LoadPage)                                                                                             \
  X(FPDF_ClosePage)                                                                                            \
  X(FPDF_GetPageWidthF)                                                                                        \
  X(FPDF_GetPageHeightF)                                                                                       \
  X(FPDFBitmap_CreateEx)                                                                                       \
  X(FPDFBitmap_FillRect)                                                                                       \
  X(FPDFBitmap_GetBuffer)                                                                                      \
  X(FPDFBitmap_GetStride)                                                                                      \
  X(FPDFBitmap_GetWidth)                                                                                       \
  X(FPDFBitmap_GetHeight)                                                                                      \
  X(FPDFBitmap_Destroy)                                                                                        \
  X(FPDF_RenderPageBitmapWithMatrix)                                                                           \
  X(FPDFDOC_InitFormFillEnvironment)                                                                           \
  X(FPDFDOC_ExitFormFillEnvironment)                                                                           \
  X(FPDF_GetFormType)

#ifdef __cplusplus
}
#endif

#endif
