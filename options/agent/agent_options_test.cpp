/*
 * Checks the agent options object: the coded default behind each key, the getters that turn a
 * stored value into other units or text, and the process-wide instance. The defaults test joins
 * two lists by key, the rows of kDefaults and what VisitOptions reports, with both sides rendered
 * by Show so that one table can hold values of many types. Later tests plant values through
 * CAgentOptionsTestAccess and read them back through getters or through the command apartments. A
 * local object keeps such changes private to its test; the test that writes to the shared instance
 * has to put the old value back.
 */
#include "options/agent/agent_options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "options/agent/testing/option_text.h"
#include "threads/mta/mta_awake_evt.h"

namespace {

using agenttest::Show;

// One expected option. Both texts are string literals supplied through the macros below, so the
// raw pointers stay valid for the whole run and rows can be copied freely into the vector.
struct OptionRow {
    // Made with the # operator; in ZU_ROW the same token also forms the getter's name. It has to
    // equal the key reported by VisitOptions letter for letter, as the lookup is an exact map
    // search.
    const char* key;
    // The value in the form Show gives it. A string option with no text is "" here, which differs
    // from "empty" for a collection without items and from "unset" for an optional without a
    // value.
    const char* expected;
    // Takes the options object as an argument instead of capturing one, so the same static table
    // can be applied to whichever object a test builds.
    std::function<std::string(const CAgentOptions&)> getter;  // empty for members without a getter
};

// clang-format off
#define ZU_ROW(Key, Default) OptionRow{#Key, Default, [](const CAgentOptions& o) { return Show(o.Get##Key()); }}
// For options that have no getter returning the stored value under the plain Get name.
// ThrottlingMaxPercent is stored as 90 while its getter gives 0.9, so a ZU_ROW would compare
// unlike texts. The {} leaves the std::function empty, and such a row is checked through
// VisitOptions alone; DerivedGetters covers the converted value.
#define ZU_ROW_NO_GETTER(Key, Default) OptionRow{#Key, Default, {}}
// clang-format on

// Every keyed option with its coded default.
const std::vector<OptionRow> kDefaults = {
    ZU_ROW(EnableTrafficControl, "true"),
    ZU_ROW(DumpCorruptedTraffic, "false"),
    ZU_ROW(CollectRestoreStat, "false"),
    ZU_ROW(CollectBackupStat, "false"),
    ZU_ROW(CollectTapeStat, "false"),
    ZU_ROW(CollectDDBoostStat, "false"),
    ZU_ROW(CollectStoreOnceStat, "false"),
    ZU_ROW(CollectNfsStat, "false"),
    ZU_ROW(CollectFileStat, "false"),
    ZU_ROW(CollectNasBackupStat, "false"),
    ZU_ROW(CollectMsgChannelStat, "false"),
    ZU_ROW(CollectIsilonStat, "false"),
    ZU_ROW(CollectIoAsyncStat, "false"),
    ZU_ROW(CollectNdmpStat, "false"),
    ZU_ROW(CollectLatencyThrottlingPerfData, "false"),
    ZU_ROW(CollectWanEvents, "false"),
    ZU_ROW(NetUseShareAccess, "false"),
    ZU_ROW(WanLiveTargetRedirectRead, "false"),
    ZU_ROW(WanDumpCorruptBlocks, "false"),
    ZU_ROW(IsLoopbackFastPathEnabled, "false"),
    ZU_ROW(DevicePreReadBufSize, "4194304"),
    ZU_ROW(DevicePreReadQueueDepth, "8"),
    ZU_ROW(CollectSocketEvents, "false"),
    ZU_ROW(CollectCloudEvents, "false"),
    ZU_ROW(PerfBufSize, "20971520"),
    ZU_ROW(MaxRwFlushCntr, "1000"),
    ZU_ROW(CheckLZ4, "false"),
    ZU_ROW(NetworkIdleTimeout, "24"),
    ZU_ROW(MiniDumpModeType, "Normal"),
    ZU_ROW(MiniDumpModeMask, "0"),
    ZU_ROW(StgOversizeMbLimit, "15728640"),
    ZU_ROW(RepoBusyTimeoutSec, "300"),
    ZU_ROW(NotificationTimeoutSec, "60"),
    ZU_ROW(BufReaderMaxDataSize, "524288000"),
    ZU_ROW(NetLibRpcPacketMaxSize, "524288000"),
    ZU_ROW(AgentDebugMode, "false"),
    ZU_ROW(VmfsSanPreReadBufSize, "4194304"),
    ZU_ROW(VmfsSanPreReadQueueDepth, "4"),
    ZU_ROW(HardDiskPreReadBufSize, "4194304"),
    ZU_ROW(HardDiskPreReadQueueDepth, "8"),
    ZU_ROW(VhdDiskPreRead, "true"),
    ZU_ROW(VhdDiskPreReadBufSize, "0"),
    ZU_ROW(VhdDiskPreReadQueueDepth, "8"),
    ZU_ROW(VhdxDiskPreRead, "true"),
    ZU_ROW(VhdxDiskPreReadBufSize, "0"),
    ZU_ROW(VhdxDiskPreReadQueueDepth, "8"),
    ZU_ROW(VhdDiskUnbufferedMode, "false"),
    ZU_ROW(FsrPathTimeoutMs, "300000"),
    ZU_ROW(RpcRetryCount, "10"),
    ZU_ROW(RpcRetryDelayMs, "10000"),
    ZU_ROW(RpcRetryConnect, "false"),
    ZU_ROW(RpcUniqueBindingDisable, "false"),
    ZU_ROW(RpcInvokerCountWarning, "512"),
    ZU_ROW(RpcInvokerDefaultStrategy, "false"),
    ZU_ROW(RpcSerialInvokerEnableLog, "false"),
    ZU_ROW(RpcFileHandleIdleHours, "2"),
    ZU_ROW(NtfCliSrvExcTimeoutMs, "30000"),
    ZU_ROW_NO_GETTER(MtaThreadMaxIdleDays, "14"),
    ZU_ROW(PipelineTimeoutSecs, "1800"),
    ZU_ROW(TerminateAfterPipelineTimeouts, "8"),
    ZU_ROW(PipelineMaxSparseSizeMb, "10240"),
    ZU_ROW(PipelineMinTokens, "32"),
    ZU_ROW(PipelineMaxTokens, "100"),
    ZU_ROW(PipelineHangDump, "false"),
    ZU_ROW(TFS12637DelayMs, "0"),
    ZU_ROW(TFS12637PeriodGb, "2"),
    ZU_ROW(NFSKerberosEncryptionLevel, "0"),
    ZU_ROW(Nfs4DefaultTaskPoolSize, "20"),
    ZU_ROW(WorkaroundPollDefaultCallbackWorkCrash, "true"),
    ZU_ROW(TraceBindRetries, "false"),
    ZU_ROW(HotAddIgnoreLockedVolumes, "false"),
    ZU_ROW(WaitForMultipleObjectsTimeoutSec, "0"),
    ZU_ROW(VDLOpenTimeoutSec, "1800"),
    ZU_ROW(WaitForSequenceReaderCreationSec, "unset"),
    ZU_ROW(SmbKeepAliveEnabled, "false"),
    ZU_ROW(SmbKeepAliveSec, "480"),
    ZU_ROW(SmbWriteThroughFlagEnabled, "false"),
    ZU_ROW(VddkExtraFlags, "0"),
    ZU_ROW(VddkVersion, "393216"),
    ZU_ROW(VddkOpTimeoutSec, "3600"),
    ZU_ROW(VddkConfigPath, ""),
    ZU_ROW(VddkVmSearchPatch, "true"),
    ZU_ROW(VddkNonUniqueUuidPatch, "false"),
    ZU_ROW(VddkAioPatchEnabled, "false"),
    ZU_ROW(VddkAsyncNfcBlocked, "false"),
    ZU_ROW(VddkGlobalUuidPatch, "false"),
    ZU_ROW(VMwareSetAutomountDisable, "true"),
    ZU_ROW(VMwareNBDUnbufferedMode, "true"),
    ZU_ROW(VddkLibCurlDnsInitMethod, "1"),
    ZU_ROW(VddkHotaddSyncTimeoutMs, "1800000"),
    ZU_ROW(VddkLogonRetryLimit, "5"),
    ZU_ROW(VddkPreReadQueueDepth, "2"),
    ZU_ROW(VMwareNBDConnectionsPerDisk, "1"),
    ZU_ROW(VddkAsyncTimeout, "0"),
    ZU_ROW(VddkAsyncNbdBufferLimit, "0"),
    ZU_ROW(BlockSizeForCorruptedDiskArea, "65536"),
    ZU_ROW(NfcMaxSectors2ReadWriteOnce, "2048"),
    ZU_ROW(FbReparseTagSyncAsReparse, "empty"),
    ZU_ROW(FbReparseTagSyncAsTarget, "empty"),
    ZU_ROW(FbCacheMinSizeMb, "0"),
    ZU_ROW(FbCacheMaxSizeMb, "0"),
    ZU_ROW(FbCacheBlockSize, "0"),
    ZU_ROW(FbCacheSendWaitingUpdatesPct, "0"),
    ZU_ROW(FbCacheRwBlocksCleanupReadyPct, "0"),
    ZU_ROW(FbCacheWBlocksCleanupReadyPct, "0"),
    ZU_ROW(FbWriterWorkingThreadNum, "0"),
    ZU_ROW(FbCacheWaitTimeoutSec, "0"),
    ZU_ROW(FbCollectPerfData, "false"),
    ZU_ROW(CBTDriverMinFileSizeMb, "50"),
    ZU_ROW(CBTDriverMinEmptySpaceMb, "0"),
    ZU_ROW(FsAwareCacheBlockSize, "0"),
    ZU_ROW(FsAwareCacheBlockNum, "0"),
    ZU_ROW(FsAwareItemToDeleteMinSize, "0"),
    ZU_ROW(FsAwareMetaTimeoutMs, "1800000"),
    ZU_ROW(FsAwareDisableDeduplicationProtection, "false"),
    ZU_ROW(XDRBufInitialSize, "128"),
    ZU_ROW(OutOfProcDumpGen, "true"),
    ZU_ROW(LinuxGcoreDumpEnabled, "false"),
    ZU_ROW(DisablePatchPrefetcher, "false"),
    ZU_ROW(UseTLSv12ForNfc, "1"),
    ZU_ROW_NO_GETTER(IscsiMountTimeoutMs, "300000"),
    ZU_ROW(VmfsLogEnabled, "false"),
    ZU_ROW(VmfsCachedBlockSize, "512"),
    ZU_ROW(VmfsCachedBlocksCount, "512"),
    ZU_ROW(RestoreCachedBlocksCount, "40"),
    ZU_ROW(RestoreCachedAheadBlocksCount, "64"),
    ZU_ROW(AsyncExtentRead, "true"),
    ZU_ROW(VDSRescanEnumerateOnly, "false"),
    ZU_ROW(VDSRescanProvidersOnly, "false"),
    ZU_ROW(VDSSvcRescanDelayMs, "5000"),
    ZU_ROW(VDSSvcRescanTimeoutMs, "1800000"),
    ZU_ROW(DiskMakeWritableCompareControllerInquery, "false"),
    ZU_ROW(AzureReconnectsCount, "100"),
    ZU_ROW_NO_GETTER(ThrottlingAsyncSyncPercent, "45"),
    ZU_ROW_NO_GETTER(ThrottlingMaxPercent, "90"),
    ZU_ROW(S3MultipartUploadMinParts, "2"),
    ZU_ROW(S3ConcurrentTaskLimit, "64"),
    ZU_ROW(S3RequestTimeoutSec, "120"),
    ZU_ROW(AzureRequestRetryTotalTimeoutSec, "1800"),
    ZU_ROW(S3RequestRetryTotalTimeoutSec, "1800"),
    ZU_ROW(S3ManagementRequestRetryTotalTimeoutSec, "15"),
    ZU_ROW(S3ForceVirtualHostedStyle, "false"),
    ZU_ROW(ObjectStorageTLSRevocationCheck, "true"),
    ZU_ROW(ObjectStorageTlsRevocationCheckMode, "0"),
    ZU_ROW(ObjectStorageTlsRevocationCheckCrlEnabled, "true"),
    ZU_ROW(ObjectStorageTlsRevocationCrlLiveHours, "168"),
    ZU_ROW(ObjectStorageTlsRevocationCheckOcspDirectEnabled, "true"),
    ZU_ROW(ObjectStorageTlsRevocationCheckOcspStaplingEnabled, "false"),
    ZU_ROW(ObjectStorageTlsRevocationCheckFullChainEnabled, "false"),
    ZU_ROW(ObjectStorageTlsRevocationCheckProxyEndpoint, ""),
    ZU_ROW(ObjectStorageTlsRevocationCheckProxyLogin, ""),
    ZU_ROW(ObjectStorageTlsRevocationCheckProxyPassword, ""),
    ZU_ROW(S3FipsMode, "false"),
    ZU_ROW(S3IgnoreCustomStorageClasses, "false"),
    ZU_ROW(AzureContentMd5CheckEnabled, "true"),
    ZU_ROW(AzureConcurrentTaskLimit, "64"),
    ZU_ROW(LongTermConcurrentBlobLimit, "16"),
    ZU_ROW(CloudConcurrentMultiDeleteTaskLimit, "10"),
    ZU_ROW(S3CompatibleErrorCodesToRetry, ""),
    ZU_ROW(CloudStgBlocksetConcurrentBlockLimit, "1500000"),
    ZU_ROW(NfcWritingRetryCount, "4"),
    ZU_ROW(NfcWritingRetryTimeoutMs, "200"),
    ZU_ROW(NfcSendRecvTimeoutMs, "60000"),
    ZU_ROW(TempDrvCacheDir, ""),
    ZU_ROW(WriteCacheDirectory, ""),
    ZU_ROW(OverallBanksLimit, "0"),
    ZU_ROW(DirtyBanksLimit, "0"),
    ZU_ROW(CleanBanksLimit, "0"),
    ZU_ROW(DedupeIndexLimit, "0"),
    ZU_ROW(DisableIncrementalMetaFlush, "false"),
    ZU_ROW(DisableStgKeyValidation, "false"),
    ZU_ROW(DisableStgDelayLoading, "false"),
    ZU_ROW(AzureUserAgent, "APN/1.0 Orsel/1.0 Backup/13.0"),
    ZU_ROW(AmazonUserAgent, "APN/1.0 Orsel/1.0 Backup/13.0"),
    ZU_ROW(GoogleUserAgent, "OrselTarn/13.0 (GPN:Orsel)"),
    ZU_ROW(DisableTargetDedup, "false"),
    ZU_ROW(IscsiForceBindAny, "false"),
    ZU_ROW(MaxUploadStopTimeoutMs, "7200000"),
    ZU_ROW(SrvSessionConnAwaitTimeoutMs, "3600000"),
    ZU_ROW(VdkMutexWaitTimeoutSec, "3600"),
    ZU_ROW(PosixFileWriteRetryCount, "0"),
    ZU_ROW(PosixFileRetryCountOnErrorRestartSys, "1"),
    ZU_ROW(WinFileWriteRetryCount, "50"),
    ZU_ROW(WinFileWriteRetryMaxTimeoutMsec, "1000"),
    ZU_ROW(DiskLvidRetryCount, "10"),
    ZU_ROW(DiskLvidRetryTimeoutMs, "1000"),
    ZU_ROW(PipeMessageQueueMaxSize, "1024"),
    ZU_ROW(RemoteAgentLeaseTimeoutInMinutes, "30"),
    ZU_ROW(CustomTempDirPath, ""),
    ZU_ROW(S3MultiObjectDeleteLimit, "1000"),
    ZU_ROW(DebugShiftTimeInMinutes, "0"),
    ZU_ROW(DebugShiftTimeInMinutes_EnabledForAgent, "false"),
    ZU_ROW(PluginsCrlCheckMode, "0"),
    ZU_ROW(S3ListObjectsCompatibility, "true"),
    ZU_ROW_NO_GETTER(SharedMemBufferSizeKb, "512"),
    ZU_ROW(UseS3ComplianceObjectLockMode, "true"),
    ZU_ROW(IsS3RequestCounterEnabled, "false"),
    ZU_ROW(IRReadCachePerDiskMB, "4294967295"),
    ZU_ROW(IRReadCacheBlockSize, "524288"),
    ZU_ROW(NfsConcurrencyLevel, "6"),
    ZU_ROW(MaxQuotaAllocationSize, "2147483648"),
    ZU_ROW(MaxParallelAsyncReadRequestPerFile, "32"),
    ZU_ROW(StgAsyncIoQueueDepth, "24"),
    ZU_ROW(StgAsyncIoRequestProcessorCount, "2"),
    ZU_ROW(StgAsyncIoSetVdlMode, "2"),
    ZU_ROW(DirectoryMountDebugErrorGeneratorSpec, ""),
    ZU_ROW(ImpersonationSearchLogTimeout, "60"),
    ZU_ROW(MetadataSingleFileSizeLimit, "4294962176"),
    ZU_ROW(AgentBufPoolHardLimit, "200"),
    ZU_ROW(AgentPacketPoolLimits, ""),
    ZU_ROW(MinImmutabilitySec, "2100"),
    ZU_ROW(MaxImmutabilitySec, "90720000"),
    ZU_ROW(MaxLongTermImmutabilitySec, "31504464000"),
    ZU_ROW(LongTermUseStandardTier, "false"),
    ZU_ROW(LongTermDebugMode, "false"),
    ZU_ROW(LongTermCleanupIncompleteUploadMode, "false"),
    ZU_ROW(AsyncReadAdditionalFileSystems, "empty"),
    ZU_ROW(AsyncIoRetryCount, "1"),
    ZU_ROW(AsyncIOIncompleteReqTimeOutSec, "900"),
    ZU_ROW(QemRestoreCompatibility, "false"),
    ZU_ROW(SanLinuxAdvancedFCRescan, "false"),
    ZU_ROW_NO_GETTER(ReFSFileGrowthSizeMB, "64"),
    ZU_ROW(StgIndexEnableCache, "true"),
    ZU_ROW(StgIndexCleanupTaskSize, "1024"),
    ZU_ROW(StgIndexUploadTaskSize, "1024"),
    ZU_ROW(CloudArchLayoutFileDownloaderBufSize, "8388608"),
    ZU_ROW(EndpointResolvePreference, "0"),
    ZU_ROW(MallocTrimRateSec, "30"),
    ZU_ROW(ForceAgentTLS, "0"),
    ZU_ROW(S3VerboseLoggingMode, "false"),
    ZU_ROW(HttpRequestsTimingEnabled, "false"),
    ZU_ROW(EnableCloudBackupCheckpointVerification, "false"),
    ZU_ROW(EnableCloudBackupDataBlockLogging, "false"),
    ZU_ROW(CloudBackupLockerTimeoutHours, "168"),
    ZU_ROW(CloudBackupConcurrentClusterProcessLimit, "4"),
    ZU_ROW(DataMoverLegacyIOMode, "unset"),
    ZU_ROW(DataMoverAsyncWriteForce, "true"),
    ZU_ROW(ZlibCompatMode, "false"),
    ZU_ROW(Md5CompatMode, "false"),
    ZU_ROW(Md5PreferMode, "false"),
    ZU_ROW(S3DiskTarCompressionLevel, "1"),
    ZU_ROW(S3DiskTarCompressionStrategy, "3"),
    ZU_ROW(MaxPendingBlocksToDelete, "unset"),
    ZU_ROW(HolmvexFallocTimeout, "900000"),
    ZU_ROW(EnableHolmvexForLinuxFs, "false"),
    ZU_ROW(MetadataLocalCacheLimitMb, "0"),
    ZU_ROW(TqlApiVerboseLoggingMode, "false"),
    ZU_ROW(TqlApiBindToLoopback, "true"),
    ZU_ROW(TqlApiDbPerfMeasureEnable, "false"),
    ZU_ROW(TqlApiDbPerfMeasureLogEachCommand, "false"),
    ZU_ROW(TqlApiDbPerfMeasureWarningThresholdMs, "500"),
    ZU_ROW(TqlApiPreReadBufSize, "4194304"),
    ZU_ROW(TqlApiPreReadQueueDepth, "16"),
    ZU_ROW(TqlApiProcessedProgressMode, "2"),
    ZU_ROW(EnableCaSignedOtnCertificateCheck, "false"),
    ZU_ROW(EbsMaxResults, "10000"),
    ZU_ROW(EbsWakeupBlocks, "500"),
    ZU_ROW(SQSMaxMsgLengthBytes, "86016"),
    ZU_ROW(AzureSQMaxMsgLengthBytes, "20480"),
    ZU_ROW(DeviceAsyncWriteQueueDepth, "6"),
    ZU_ROW(DeviceAsyncIoRequestProcessorCount, "2"),
    ZU_ROW(TLSAllowDeprecatedVersions, "false"),
    ZU_ROW(AzureBlobVerboseLoggingMode, "false"),
    ZU_ROW(IsAutoOpenPortsEnabledOnThisHost, "true"),
    ZU_ROW(KerberosExtendedLogging, "false"),
    ZU_ROW(RunFullBackupOnVersionUpgrade, "true"),
    ZU_ROW(CloudMessagingServiceExtendedLogging, "false"),
    ZU_ROW(AzureManagementRequestRetryTotalTimeoutSec, "15"),
    ZU_ROW(IsAzureRequestCounterEnabled, "false"),
    ZU_ROW(ForceRansomwareStatsEnabled, "false"),
    ZU_ROW(SocketConnectionRetryCount, "1"),
    ZU_ROW(SocketConnectionRetryIntervalSec, "1"),
    ZU_ROW(PosixSocketConnectionTimeoutSec, "-1"),
    ZU_ROW(IsS3BatchReportEnabled, "false"),
    ZU_ROW(BatchRestoreJobStartTimeoutSec, "60"),
    ZU_ROW(CloudStgCompressionSplitThreshold, "1879048192"),
    ZU_ROW(CloudStgVerboseDeleteLoggingEnabled, "false"),
    ZU_ROW(HolmVexMinReadBlockSize, "65536"),
    ZU_ROW(CloudStgIgnoreDeleteBlocksError, "false"),
    ZU_ROW(CryptoProviderDir, ""),
    ZU_ROW(CryptoProviderConfig, ""),
    ZU_ROW(RetryDeployerTestConnectionEnabled, "false"),
    ZU_ROW(RetryDeployerPingServiceEnabled, "false"),
    ZU_ROW(RetryAccessDeniedInRpcClient, "false"),
    ZU_ROW(ObjectStorageS3EnableFailoverToSingleBucket, "false"),
    ZU_ROW(NtfsMountFailoverToReadonly, "false"),
    ZU_ROW(ReplicaReadRetryCount, "10"),
    ZU_ROW(TrafficControlRetryLimit, "30"),
    ZU_ROW_NO_GETTER(TempFolderOverride, ""),
    ZU_ROW(EnableCloudBackupCheckpointsListingCache, "false"),
};

// Compares the table with the object in both directions. The loop finds rows whose key the object
// lacks or whose value differs, and the size check finds options that have no row. A new option
// therefore needs a row in kDefaults, and a changed default needs its text changed there.
TEST(AgentOptionsTest, EveryOptionHoldsItsCodedDefault) {
    const CAgentOptions options;
    std::map<std::string, std::string> members;
    // The auto parameter lets one visitor accept each option type, with Show chosen by overload
    // for that type. The map keeps the resulting texts, so nothing in it refers back to the
    // visited members.
    options.VisitOptions([&](const char* key, const auto& value) {
        // emplace leaves the first entry in place and returns false for a repeated key. Without
        // this check a duplicate would vanish in the map and could only be noticed as a wrong
        // total.
        EXPECT_TRUE(members.emplace(key, Show(value)).second) << "key listed twice: " << key;
    });
    // The loop below walks the table only, so an option missing from the table shows up here and
    // nowhere else. EXPECT lets the test run on after a mismatch, so the loop can still name keys
    // that are in the table but not in the object.
    EXPECT_EQ(members.size(), kDefaults.size());
    for (const OptionRow& row : kDefaults) {
        // Adds the key to each failure reported in this pass; the value comparisons below do not
        // mention which option they belong to.
        SCOPED_TRACE(row.key);
        auto it = members.find(row.key);
        // Has to be an ASSERT: the next statement dereferences the iterator, which is not allowed
        // for end(). A missing key therefore ends the whole test, and later rows are not compared.
        ASSERT_NE(it, members.end()) << "no member for the key";
        EXPECT_EQ(it->second, row.expected);
        // Calling an empty std::function throws std::bad_function_call, so rows from
        // ZU_ROW_NO_GETTER must be skipped here.
        if (row.getter) {
            // The member was already compared above, so a failure here alone means that the getter
            // returns another member or converts the value on the way.
            EXPECT_EQ(row.getter(options), row.expected);
        }
    }
}

// Covers getters whose result is not simply the stored default: unit conversions, the optional
// read as a plain bool, wide text, and paths. The object is untouched, so each expected number
// follows from a row in kDefaults.
TEST(AgentOptionsTest, DerivedGetters) {
    const CAgentOptions options;
    // RepoBusyTimeoutSec is 300 by default, and 300 * 1000 gives 300000 milliseconds.
    EXPECT_EQ(options.GetRepoBusyTimeoutMs(), 300000);
    // From SharedMemBufferSizeKb: 512 * 1024 = 524288.
    EXPECT_EQ(options.GetSharedMemBufferSizeBytes(), 524288u);
    // From ReFSFileGrowthSizeMB: 64 * 1024 * 1024 = 67108864.
    EXPECT_EQ(options.GetReFSFileGrowthSizeBytes(), 67108864u);
    // The stored whole percent 45 comes back as a fraction, 45 / 100. Neither 0.45 nor 0.9 has an
    // exact binary form, so the comparison allows a few units in the last place.
    EXPECT_DOUBLE_EQ(options.GetThrottlingAsyncSyncPercent(), 0.45);
    EXPECT_DOUBLE_EQ(options.GetThrottlingMaxPercent(), 0.9);
    // An unset optional reads as false through the Is getter, while the Get getter hands out the
    // optional itself. Callers that must tell "not configured" from "switched off" need the
    // latter.
    EXPECT_FALSE(options.IsDataMoverLegacyIOMode());
    EXPECT_FALSE(options.GetDataMoverLegacyIOMode().has_value());
    EXPECT_EQ(options.GetTempFolderOverride(), L"");
    EXPECT_EQ(options.GetConfigPath(), "/etc/OrselAgentConfig");
    EXPECT_EQ(options.GetRegistryRoot(), L"SOFTWARE\\Orsel\\Orsel Tarn");
    EXPECT_EQ(options.GetMountServiceKey(), L"SOFTWARE\\Orsel\\OrselMountService");
    EXPECT_EQ(options.GetInstallationPathValue(), L"InstallationPath");

    // A null result means that the variable does not exist, which is a different state from an
    // empty value and is restored differently below.
    const char* saved = ::getenv("TMPDIR");
    // The text is copied before setenv runs, because the pointer from getenv refers to the
    // environment and may no longer hold the old value after a change.
    const std::string restore = saved ? saved : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    // The options object was built before the variable was set, so the getter has to consult the
    // environment when called. It also appends the closing slash. EXPECT rather than ASSERT
    // matters here: an early return would leave TMPDIR changed for the tests that follow.
    EXPECT_EQ(options.GetTempDirectory(), L"/var/tmp/");
    // Tests the pointer, not the copied text: a variable that existed with an empty value is put
    // back as empty, and one that did not exist is removed again.
    if (saved) {
        ::setenv("TMPDIR", restore.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

}  // namespace

// Sets members that only the loader of the configuration file writes.
struct CAgentOptionsTestAccess {
    // Stores the days as given, with no range check. The limit of 24 is applied later, when
    // GetMtaThreadMaxIdleMs reads the member.
    static void SetMtaThreadMaxIdleDays(CAgentOptions& o, int32_t days) { o.MtaThreadMaxIdleDays = days; }
    // Lets a test save the raw days before changing the shared instance; the public getter would
    // not do, as it returns clamped milliseconds.
    static int32_t GetMtaThreadMaxIdleDays(const CAgentOptions& o) { return o.MtaThreadMaxIdleDays; }
    // Takes narrow bytes without checking them, so text that is not valid UTF-8 can be planted
    // here and is only rejected when GetTempFolderOverride converts it.
    static void SetTempFolderOverride(CAgentOptions& o, const std::string& text) {
        o.TempFolderOverride = text;
    }
    // Assigning a bool gives the optional a value even when that value is false, so this helper
    // cannot bring the option back to unset.
    static void SetDataMoverLegacyIOMode(CAgentOptions& o, bool value) { o.DataMoverLegacyIOMode = value; }
};

namespace {

// A day has 86400000 ms. 24 days make 2073600000, which fits int32_t, whereas 25 days would make
// 2160000000 and pass its top of 2147483647. Days are therefore limited to 24 before the
// multiplication matters, and going over the limit logs a warning.
TEST(AgentOptionsTest, MtaThreadIdleLimit) {
    struct Case {
        int32_t days;
        int32_t ms;
        bool warns;
    };
    // The pairs 14/24 and 24/25 sit on either side of the change in behaviour: 24 is exact and
    // silent, 25 gives the result of 24 and warns. On the negative side -30 is held at -24 days
    // without a warning, and 0 and -1 are simply multiplied.
    for (const Case& c :
         {Case{14, 1209600000, false}, Case{24, 2073600000, false}, Case{25, 2073600000, true},
          Case{0, 0, false}, Case{-1, -86400000, false}, Case{-30, -2073600000, false}}) {
        // A fresh object for each case, so no days value carries over into the next one.
        CAgentOptions options;
        CAgentOptionsTestAccess::SetMtaThreadMaxIdleDays(options, c.days);
        // Made anew in each pass and before the getter runs, so the counts below cover one call
        // only.
        logging::log_capture_t capture;
        // Zero and negative results are passed on as they are; replacing them with a usable wait
        // is left to the apartment side, which the next test covers.
        EXPECT_EQ(options.GetMtaThreadMaxIdleMs(), c.ms) << c.days;
        // Must agree with the logged wording character for character, and it quotes the configured
        // days, 25, not the limited 24.
        const std::string warning =
            "MtaThreadMaxIdleDays cannot be bigger then 24. MtaThreadMaxIdleDays value: " +
            std::to_string(c.days);
        EXPECT_EQ(iotest::LinesWith(capture, warning).size(), c.warns ? 1u : 0u) << capture.GetText();
        // Counting by level as well shows that the expected line is the only warning, and that the
        // silent cases do not warn in some other wording.
        EXPECT_EQ(iotest::LinesWith(capture, "WARN|").size(), c.warns ? 1u : 0u) << capture.GetText();
    }
}

// Follows the whole path: GetMtaMaxIdleTimeMs asks the installed source, which reads the shared
// instance and converts its days. 3 days give 3 * 86400000 = 259200000, 30 are limited to 24 days,
// and 0 or -2 fall back to 1209600000, which is 14 days.
TEST(AgentOptionsTest, ApartmentsReadTheirIdleTimeFromTheInstance) {
    // Making the instance also installs the idle time source, so this comes before the first call
    // to GetMtaMaxIdleTimeMs.
    CAgentOptions& agent = CAgentOptions::Instance();
    const int32_t saved = CAgentOptionsTestAccess::GetMtaThreadMaxIdleDays(agent);
    struct Case {
        int32_t days;
        int32_t ms;
    };
    // Zero and negative days are no idle time at all; the apartment waits its default instead.
    for (const Case& c : {Case{3, 259200000}, Case{14, 1209600000}, Case{30, 2073600000}, Case{0, 1209600000},
                          Case{-2, 1209600000}}) {
        // The option changes while the source stays installed, so the new result in each pass
        // shows that the idle time is read per call and not remembered.
        CAgentOptionsTestAccess::SetMtaThreadMaxIdleDays(agent, c.days);
        logging::log_capture_t capture;
        EXPECT_EQ(synch::GetMtaMaxIdleTimeMs(), c.ms) << c.days;
    }
    // The instance lives on after this test. The checks above are EXPECTs so that a failed case
    // still reaches this line.
    CAgentOptionsTestAccess::SetMtaThreadMaxIdleDays(agent, saved);
}

// Works on a local object, so the planted values and the setters below leave the shared instance
// alone.
TEST(AgentOptionsTest, OptionalAndTextConversions) {
    CAgentOptions options;
    CAgentOptionsTestAccess::SetDataMoverLegacyIOMode(options, true);
    EXPECT_TRUE(options.IsDataMoverLegacyIOMode());
    // The bytes C3 A4 are the UTF-8 form of U+00E4, so five narrow bytes become four wide
    // characters.
    CAgentOptionsTestAccess::SetTempFolderOverride(options, "/t/\xc3\xa4");
    EXPECT_EQ(options.GetTempFolderOverride(), L"/t/\u00e4");
    // The byte FF cannot occur anywhere in UTF-8. Storing it succeeds; the getter is what throws,
    // instead of returning partial or replaced text.
    CAgentOptionsTestAccess::SetTempFolderOverride(options, "\xff");
    EXPECT_THROW(options.GetTempFolderOverride(), exc::runtime_exc_t);
    options.SetTerminateAfterPipelineTimeouts(3);
    EXPECT_EQ(options.GetTerminateAfterPipelineTimeouts(), 3);
    options.SetRegistryRoot(L"R");
    EXPECT_EQ(options.GetRegistryRoot(), L"R");
}

// Eight threads ask for the instance at once and must all get the same address. When another test
// in the same process has already made the instance, the threads only fetch it; run alone, this
// test also covers them competing to create it.
TEST(AgentOptionsTest, OneInstanceAcrossThreads) {
    // Sized before the threads start, so the vector never reallocates and each thread writes to
    // its own element without a lock.
    std::vector<const CAgentOptions*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while earlier threads
        // may not have run yet.
        threads.emplace_back([&seen, i] { seen[i] = &CAgentOptions::Instance(); });
    }
    // Joining makes the writes to seen visible to this thread, so the loop below must not come
    // earlier. It also has to happen before the vector goes away, since destroying a joinable
    // std::thread ends the program.
    for (auto& t : threads)
        t.join();
    for (const CAgentOptions* p : seen)
        EXPECT_EQ(p, &CAgentOptions::Instance());
    // The same number as the VddkVersion row in kDefaults, so the shared instance is expected to
    // hold the coded default here.
    EXPECT_EQ(CAgentOptions::Instance().GetVddkVersion(), 393216u);
}

}  // namespace
